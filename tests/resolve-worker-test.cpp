#include "fake-platform.h"
#include "run-in-fork.h"
#include "test-support.h"
#include "workers.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace test_support;

namespace {

struct fetched {
    long status = 0;
    std::string body;
};

size_t append_body(char *data, size_t size, size_t count, void *user)
{
    static_cast<std::string *>(user)->append(data, size * count);
    return size * count;
}

// One request the way a test peer would send it, through the same redirect as the program.
fetched fetch(const fake_platform &fp, const std::string &url, const std::vector<std::string> &headers = {},
              const char *post = nullptr)
{
    fetched result;
    CURL *curl = curl_easy_init();
    curl_slist *list = nullptr;
    for (const std::string &h : headers)
        list = curl_slist_append(list, h.c_str());
    std::string connect_to = "::127.0.0.1:" + std::to_string(fake_platform_port(fp));
    curl_slist *connect = curl_slist_append(nullptr, connect_to.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CAINFO, fake_platform_ca(fp).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) dovrel/1.0");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (post)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(list);
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
    return result;
}

} // namespace

// The fake server itself: it must refuse what a platform would refuse, and its live origin
// must hand out the very segment files it was built from.
TEST(FakePlatform, RejectsRequestsOfTheWrongShapeAndLogsThem)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;

    fetched wrong = fetch(fp, "https://gql.twitch.tv/gql",
                          {"Content-Type: application/json", "Client-ID: kimne78kx3ncx6brgo4mv6wki5h1ko"},
                          "{\"variables\":{\"login\":\"foo\"}}");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("body differs from the template"), std::string::npos) << wrong.body;

    fetched kick = fetch(fp, "https://kick.com/api/v2/channels/foo/livestream", {"Client-ID: abc"});
    EXPECT_EQ(kick.status, 400);

    fetched good = fetch(fp, "https://kick.com/api/v2/channels/foo/livestream");
    EXPECT_EQ(good.status, 200);
    EXPECT_NE(good.body.find("\"playback_url\":\"" + fake_platform_origin(fp) + "/live/foo/master.m3u8\""),
              std::string::npos) << good.body;

    std::vector<std::string> bad = fake_platform_mismatches(fp);
    ASSERT_EQ(bad.size(), 2u);
    EXPECT_NE(bad[1].find("kick-api carries a Client-ID"), std::string::npos) << bad[1];
    EXPECT_EQ(fake_platform_requests(fp, {"\"kind\": \"kick-api\"", "\"status\": 200"}).size(), 1u);
}

TEST(FakePlatform, LiveOriginServesTheEncodedSegments)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    std::string base = fake_platform_origin(fp) + "/live/foo/720p/";
    fetched playlist = fetch(fp, base + "index.m3u8");
    ASSERT_EQ(playlist.status, 200);
    ASSERT_EQ(playlist.body.rfind("#EXTM3U\n", 0), 0u);
    size_t name_end = playlist.body.rfind(".ts");
    size_t name_start = playlist.body.rfind('\n', name_end) + 1;
    int seq = std::stoi(playlist.body.substr(name_start, name_end - name_start));
    EXPECT_GE(seq, 1005);

    fetched segment = fetch(fp, base + std::to_string(seq) + ".ts");
    ASSERT_EQ(segment.status, 200);
    char file[32];
    snprintf(file, sizeof file, "/media-v2/720p/%03d.ts", seq % 30);
    EXPECT_EQ(segment.body, read_file(fp.dir + file));
    EXPECT_EQ((unsigned char)segment.body[0], 0x47u);  // MPEG-TS sync byte

    fetched tail = fetch(fp, base + std::to_string(seq) + ".ts", {"Range: bytes=1000-"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, segment.body.substr(1000));
    EXPECT_TRUE(fake_platform_mismatches(fp).empty());
}
