/*
 * Runs the program's resolve worker as a child process against a fake platform server and checks
 * its exit status, standard output, standard error and the requests the server logged. Each test
 * starts its own fake_platform. run_table spawns the workers for a table of cases on several
 * threads, waits for all of them, and then compares each result with its row after expanding
 * {origin} and {curl:N} for that server and the linked libcurl. fetch talks to the same server
 * directly with libcurl, so the FakePlatform tests can check what the server itself accepts and
 * serves.
 */
#include "fake-platform.h"
#include "test-support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace test_support;

namespace {

// Outcome of one fetch; status stays 0 when the transfer itself failed, because the response code
// is read only after CURLE_OK.
struct fetched {
    long status = 0;
    std::string body;
};

// libcurl write callback that appends each chunk to the std::string given as CURLOPT_WRITEDATA.
// Returning the full byte count tells libcurl the chunk was taken; any other count would end the
// transfer with a write error.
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
    // Certificates are checked against the fake server's CA file, not the system store.
    curl_easy_setopt(curl, CURLOPT_CAINFO, fake_platform_ca(fp).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (X11; Linux x86_64) dovrel/1.0");
    // An empty string makes libcurl offer every encoding it supports and decode the reply, so body
    // holds the decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // A non-null post turns the request into a POST with that text as its body. libcurl keeps the
    // pointer rather than a copy, so it must stay valid until curl_easy_perform returns.
    if (post)
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post);
    // On a failed transfer status keeps 0 and body keeps whatever arrived before the failure.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // The header and connect lists are freed only after the transfer, since libcurl reads them
    // during perform.
    curl_slist_free_all(list);
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
    return result;
}

// Exact error-stream text for arguments that do not form a command; the tables pair it with exit
// status 1.
const char short_usage[] = "dovrel: usage: dovrel [--url] [--x11-name NAME] [twitch|kick|youtube] CHANNEL\n";
// Exact standard-output text for -h or --help. It wins over any other argument, even an unknown
// one, and exits 0.
const char long_usage[] =
    "Usage: dovrel [--url] [--direct] [--x11-name NAME] [twitch|kick|youtube] CHANNEL\n"
    "       dovrel [--url] [--direct] [--x11-name NAME] CHANNEL_URL\n"
    "Bare names use Twitch. Plays best-quality live HLS in mpv.\n"
    "--url prints the resolved HLS URL without starting mpv.\n"
    "--direct resolves to the highest-bandwidth HLS variant playlist.\n";

// A worker alone takes a second of a sanitizer build's time; on a machine busy with the
// whole suite, many times that. The limit only guards against a hang.
constexpr int worker_hang_guard_ms = 240000;

// No certificate setting or redirect but the test's own reaches the worker.
void clear_network_environment()
{
    unsetenv("CURL_CA_BUNDLE");
    unsetenv("SSL_CERT_FILE");
    unsetenv("VELLICOR_CONNECT_TO");
}

// The real executable in its resolve worker mode.
run_result spawn_worker(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    // The built program in --resolve-worker mode, followed by the case's own arguments.
    std::vector<std::string> argv = {binary_path(), "--resolve-worker"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, env, worker_hang_guard_ms);
}

// Single-run form that clears the inherited network variables itself. run_table instead clears
// them once, before its threads start spawning.
run_result run_worker(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    clear_network_environment();
    return spawn_worker(args, env);
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. For example, replacing "a" by "aa" in "a" gives "aa": the next search starts
    // at 2 and finds nothing.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// One row of a run_table: worker arguments, expected exit status, and the exact standard output
// and standard error after expand.
struct worker_case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "{origin}" stands for the fake origin's base URL
    std::string err;  // "{curl:N}" stands for libcurl's text for error code N
};

std::string expand(const std::string &text, const fake_platform &fp)
{
    std::string result = replace_all(text, "{origin}", fake_platform_origin(fp));
    // Only these five codes are expanded; a {curl:N} with any other N stays literal and its
    // comparison fails.
    for (int code : {CURLE_WRITE_ERROR, CURLE_TOO_MANY_REDIRECTS, CURLE_UNSUPPORTED_PROTOCOL,
                     CURLE_PEER_FAILED_VERIFICATION, CURLE_OPERATION_TIMEDOUT})
        result = replace_all(result, "{curl:" + std::to_string(code) + "}", curl_easy_strerror((CURLcode)code));
    return result;
}

// Runs the worker for every case, several at a time against the one server (each case asks
// for channels of its own), and checks each result.
void run_table(const fake_platform &fp, const std::vector<worker_case> &cases)
{
    clear_network_environment();
    // One slot per case, written only by the thread that drew that index, so no slot is shared and
    // results keep table order.
    std::vector<run_result> results(cases.size());
    // Shared counter; each post-increment hands out a distinct case index.
    std::atomic<size_t> next{0};
    std::vector<std::thread> runners;
    // At least two runners, even where hardware_concurrency reports 0 (unknown) or 1.
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); i++)
        runners.emplace_back([&] {
            // k is assigned before it is compared, so a thread stops as soon as it draws an index
            // past the end, and each index below size is drawn once.
            for (size_t k; (k = next++) < cases.size();)
                results[k] = spawn_worker(cases[k].args, fake_platform_env(fp));
        });
    // Every runner is joined before results is read, which orders the workers' writes before the
    // checks below.
    for (std::thread &runner : runners)
        runner.join();
    for (size_t k = 0; k < cases.size(); k++) {
        const worker_case &c = cases[k];
        const run_result &r = results[k];
        std::string shown;
        for (const std::string &arg : c.args)
            shown += " " + arg;
        // Labels each failure with the command line, e.g. "dovrel --url kick foo".
        SCOPED_TRACE("dovrel" + shown);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, expand(c.out, fp));
        EXPECT_EQ(r.err, expand(c.err, fp));
    }
    // Once every case has run, the server must have accepted the shape of every request any worker
    // made.
    EXPECT_EQ(fake_platform_mismatches(fp), std::vector<std::string>{});
}

} // namespace

TEST(ResolveWorker, CommandLine)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    const std::string kick_master = "{origin}/live/foo/master.m3u8\n";
    // Option rules as tabled: -h or --help anywhere prints the long usage. An unknown option, or
    // --x11-name with no value, is named in the error. A missing channel, an unknown or
    // capitalised platform word, an extra argument or an option after the channel gives the short
    // usage.
    run_table(fp, {
        {{}, 1, "", short_usage},
        {{"--url", "--direct"}, 1, "", short_usage},
        {{"--url", "-h"}, 0, long_usage, ""},
        {{"--help", "--bogus"}, 0, long_usage, ""},
        {{"-hx"}, 1, "", "dovrel: unknown or incomplete option: -hx\n"},
        {{"--url", "--x11-name"}, 1, "", "dovrel: unknown or incomplete option: --x11-name\n"},
        {{"--x11-name", "-name", "--url", "kick", "foo"}, 0, kick_master, ""},
        {{"--url", "twitchy", "foo"}, 1, "", short_usage},
        {{"--url", "Kick", "foo"}, 1, "", short_usage},
        {{"--url", "kick", "foo", "bar"}, 1, "", short_usage},
        {{"--url", "kick", "foo", "--url"}, 1, "", short_usage},
        {{"--url", "some name"}, 1, "", "dovrel: invalid channel name or URL\n"},
        {{"--url", "kick", "@foo"}, 1, "", "dovrel: invalid channel name or URL\n"},
        {{"--url", "https://example.com/foo"}, 1, "", "dovrel: invalid channel name or URL\n"},
        // A URL or a leading '@' chooses the platform.
        {{"--url", "https://kick.com/foo"}, 0, kick_master, ""},
        {{"--url", "twitch", "https://www.kick.com/foo/"}, 0, kick_master, ""},
        {{"--url", "@Some.Handle"}, 0, "{origin}/live/some.handle/manifest.m3u8\n", ""},
        {{"--url", "yt", "somehandle"}, 0, "{origin}/live/somehandle/manifest.m3u8\n", ""},
        // A video id may begin with '-' after the platform word; alone it reads as an option.
        {{"--url", "youtube", "-LiveVideo1"}, 0, "{origin}/live/-livevideo1/manifest.m3u8\n", ""},
        {{"--url", "-LiveVideo1"}, 1, "", "dovrel: unknown or incomplete option: -LiveVideo1\n"},
        // Every request is made before the missing player is reported.
        {{"kick", "foo_nourl"}, 1, "", "dovrel: Kick API: missing or invalid playback URL\n"},
        {{"kick", "foo_badplaylist"}, 1, "", "dovrel: invalid HLS playlist\n"},
        {{"kick", "foo_t2"}, 1, "", "dovrel: player launch is only supported on Unix; use --url\n"},
    });
    // The run without --url fetched the master playlist before it gave up.
    EXPECT_EQ(fake_platform_requests(fp, {"\"kind\": \"master\"", "\"channel\": \"foo_t2\"", "\"status\": 200"}).size(),
              1u);
}

TEST(ResolveWorker, ResolvesOnEveryPlatform)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    // Paired rows bracket limits. foo_pad-1048576 resolves while foo_pad-1048577 fails with
    // libcurl's write error and the 1 MiB note. foo_redirect-5 resolves while foo_redirect-6 fails
    // with too many redirects. foo_token-65536 resolves while foo_token-65537 is refused.
    run_table(fp, {
        // Kick and the master playlist check.
        {{"--url", "kick", "foo_crlf"}, 0, "{origin}/live/foo_crlf/master.m3u8\n", ""},
        {{"--url", "kick", "foo_extm3u-only"}, 1, "", "dovrel: invalid HLS playlist\n"},
        {{"--url", "kick", "foo_extm3u-blank"}, 1, "", "dovrel: invalid HLS playlist\n"},
        {{"--url", "kick", "foo_offline"}, 1, "", "dovrel: Kick channel is offline\n"},
        {{"--url", "kick", "foo_badurl"}, 1, "", "dovrel: Kick API: missing or invalid playback URL\n"},
        {{"--url", "kick", "foo_rawurl"}, 1, "", "dovrel: Kick API: missing or invalid playback URL\n"},
        {{"--url", "kick", "foo_array"}, 1, "", "dovrel: Kick API: invalid JSON object\n"},
        {{"--url", "kick", "foo_empty"}, 1, "", "dovrel: Kick API: invalid JSON object\n"},
        {{"--url", "kick", "foo_notjson"}, 1, "", "dovrel: Kick API: invalid JSON object\n"},
        {{"--url", "kick", "foo_nul"}, 1, "", "dovrel: Kick API: unexpected NUL in response\n"},
        {{"--url", "kick", "foo_api-404"}, 1, "", "dovrel: Kick API: channel offline or unavailable (HTTP 404)\n"},
        {{"--url", "kick", "foo_api-500"}, 1, "", "dovrel: Kick API: HTTP 500\n"},
        {{"--url", "kick", "foo_pad-1048576"}, 0, "{origin}/live/foo_pad-1048576/master.m3u8\n", ""},
        {{"--url", "kick", "foo_pad-1048577"}, 1, "", "dovrel: Kick API: {curl:23} (response limit: 1 MiB)\n"},
        {{"--url", "kick", "foo_master-404"}, 1, "", "dovrel: HLS playlist: channel offline or unavailable (HTTP 404)\n"},
        {{"--url", "kick", "foo_master-401"}, 1, "",
         "dovrel: HLS playlist: access denied (HTTP 401); login or a browser challenge may be required\n"},
        {{"--url", "kick", "foo_master-nul"}, 1, "", "dovrel: HLS playlist: unexpected NUL in response\n"},
        {{"--url", "kick", "foo_redirect-5"}, 0, "{origin}/live/foo_redirect-5/master.m3u8\n", ""},
        {{"--url", "kick", "foo_redirect-6"}, 1, "", "dovrel: HLS playlist: {curl:47}\n"},
        {{"--url", "kick", "foo_redirect-http"}, 1, "", "dovrel: HLS playlist: {curl:1}\n"},
        // --direct: the highest bandwidth, the first of equals, never a separate audio rendition.
        {{"--url", "--direct", "kick", "foo"}, 0, "{origin}/live/foo/1080p60/index.m3u8\n", ""},
        {{"--url", "--direct", "kick", "foo_bwtie"}, 0, "{origin}/live/foo_bwtie/720p/index.m3u8\n", ""},
        {{"--url", "--direct", "kick", "foo_audio"}, 0, "{origin}/live/foo_audio/master.m3u8\n", ""},
        {{"--url", "--direct", "kick", "foo_mediamaster"}, 0, "{origin}/live/foo_mediamaster/master.m3u8\n", ""},
        {{"--url", "--direct", "twitch", "foo"}, 0, "{origin}/live/foo/1080p60/index.m3u8\n", ""},
        // Twitch.
        {{"--url", "foo_offline"}, 1, "", "dovrel: Twitch channel is offline or unavailable\n"},
        {{"--url", "foo_kickonly"}, 1, "", "dovrel: Twitch channel is offline or unavailable\n"},
        {{"--url", "foo_api-403"}, 1, "",
         "dovrel: Twitch API: access denied (HTTP 403); login or a browser challenge may be required\n"},
        {{"--url", "foo_rejected"}, 1, "",
         "dovrel: Twitch API rejected the playback request; login or client integrity may be required\n"},
        {{"--url", "foo_errornull"}, 1, "",
         "dovrel: Twitch API rejected the playback request; login or client integrity may be required\n"},
        {{"--url", "foo_notoken"}, 1, "", "dovrel: Twitch API: missing or invalid playback token\n"},
        {{"--url", "foo_emptysig"}, 1, "", "dovrel: Twitch API: missing or invalid playback token\n"},
        {{"--url", "foo_token-65537"}, 1, "", "dovrel: Twitch API: missing or invalid playback token\n"},
        {{"--url", "--direct", "foo_token-65536"}, 0, "{origin}/live/foo_token-65536/1080p60/index.m3u8\n", ""},
        // YouTube: handles resolve their live page, explicit video ids go to the player first.
        {{"--url", "youtube", "@offline"}, 1, "", "dovrel: YouTube channel is offline\n"},
        {{"--url", "youtube", "@gone"}, 1, "", "dovrel: YouTube: This video is unavailable\n"},
        {{"--url", "youtube", "@vod"}, 1, "", "dovrel: YouTube video is not a live stream\n"},
        {{"--url", "youtube", "@nohls"}, 1, "", "dovrel: YouTube API: missing HLS manifest URL\n"},
        {{"--url", "youtube", "@noreason"}, 1, "", "dovrel: YouTube stream is offline or unavailable\n"},
        {{"--url", "youtube", "@hlsbad"}, 1, "", "dovrel: YouTube API: invalid HLS manifest URL\n"},
        {{"--url", "youtube", "@api-403"}, 1, "",
         "dovrel: YouTube API: access denied (HTTP 403); login or a browser challenge may be required\n"},
        {{"--url", "youtube", "@ctrlreason"}, 1, "", "dovrel: YouTube: Sign in [2J to  confirm  you are not a bot\n"},
        {{"--url", "youtube", "@c1reason"}, 1, "", "dovrel: YouTube: Video  31mred  gone\n"},
        {{"--url", "youtube", "@rawreason"}, 1, "", "dovrel: YouTube: Video ?31mred? gone, caf\xC3\xA9 ?(\n"},
        {{"--url", "youtube", "LiveVideo01"}, 0, "{origin}/live/livevideo01/manifest.m3u8\n", ""},
        {{"--url", "youtube", "GONEvideo01"}, 0, "{origin}/live/gonevideo01/manifest.m3u8\n", ""},
        {{"--url", "youtube", "OFFLvideo01"}, 1, "",
         "dovrel: YouTube: This live event will begin in a few moments.\n"},
        {{"--url", "youtube", "nohandle-v1"}, 0, "{origin}/live/nohandle-v1/manifest.m3u8\n", ""},
        {{"--url", "youtube", "nohandle-g1"}, 0, "{origin}/live/nohandle-g1/manifest.m3u8\n", ""},
        {{"--url", "youtube", "lowercase01"}, 0, "{origin}/live/lowercase01/manifest.m3u8\n", ""},
        {{"--url", "https://www.youtube.com/watch?v=LiveVideo02&t=1"}, 0,
         "{origin}/live/livevideo02/manifest.m3u8\n", ""},
        {{"--url", "https://youtu.be/LiveVideo03"}, 0, "{origin}/live/livevideo03/manifest.m3u8\n", ""},
        {{"--url", "https://www.youtube.com/channel/UCabcdefghijklmnopqrstuv/live"}, 0,
         "{origin}/live/ucabcdefghijklmnopqrstuv/manifest.m3u8\n", ""},
        {{"--url", "--direct", "youtube", "@live"}, 0, "{origin}/live/live/1080p60/index.m3u8\n", ""},
    });
    // The order of tries: an explicit id asks the player before any live page; a lower-case
    // one asks its live page first.
    EXPECT_EQ(fake_platform_requests(fp, {"\"kind\": \"youtube-resolve\"", "LiveVideo01"}).size(), 0u);
    // GONEvideo01 still printed a URL, and one live-page request went to @GONEvideo01/live with
    // its case kept.
    EXPECT_EQ(fake_platform_requests(fp, {"\"kind\": \"youtube-resolve\"", "@GONEvideo01/live"}).size(), 1u);
    EXPECT_EQ(fake_platform_requests(fp, {"\"kind\": \"youtube-resolve\"", "@nohandle-v1/live"}).size(), 1u);
}

TEST(ResolveWorker, TwitchDeliveryUrlCarriesTheIssuedToken)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    run_result r = run_worker({"--url", "twitch", "somechannel"}, fake_platform_env(fp));
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the fixed part up to sig= is compared here. The issued signature and token that follow
    // are checked below against the server's log.
    const std::string prefix = "https://usher.ttvnw.net/api/v2/channel/hls/somechannel.m3u8?allow_source=true"
                               "&allow_audio_only=true&playlist_include_framerate=true&supported_codecs=h264"
                               "&platform=web&fast_bread=true&sig=";
    // rfind with position 0 can only match at the start, so 0 means the output begins with prefix.
    EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
    // The server accepted the delivery request only with the signature and token it issued,
    // escaped byte for byte; the printed URL is the one that was fetched.
    std::vector<std::string> usher = fake_platform_requests(fp, {"\"kind\": \"twitch-usher\"", "\"status\": 200"});
    ASSERT_EQ(usher.size(), 1u);
    // The query is everything after the first '?', minus the newline the worker prints after the
    // URL.
    std::string query = r.out.substr(r.out.find('?') + 1);
    query.pop_back();
    EXPECT_NE(usher[0].find("\"query\": \"" + query + "\""), std::string::npos) << usher[0];
    // The token must arrive percent-encoded, e.g. '{' as %7B, '"' as %22 and ':' as %3A.
    EXPECT_NE(query.find("token=%7B%22adblock%22%3Afalse"), std::string::npos) << query;
    EXPECT_EQ(fake_platform_mismatches(fp), std::vector<std::string>{});
}

TEST(ResolveWorker, VerifiesCertificatesAgainstTheConfiguredBundle)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    std::string connect = "VELLICOR_CONNECT_TO=::127.0.0.1:" + std::to_string(fake_platform_port(fp));
    std::string ca = fake_platform_ca(fp);
    const std::string master = expand("{origin}/live/foo/master.m3u8\n", fp);
    const std::string untrusted = expand("dovrel: Kick API: {curl:60}\n", fp);
    std::string other_authority;
    // Takes the first .pem file the folder lists; directory order is unspecified, and any public
    // authority serves because none signed the test server.
    for (const auto &entry : std::filesystem::directory_iterator("/etc/ssl/certs"))
        if (entry.path().extension() == ".pem" && other_authority.empty())
            other_authority = entry.path();
    ASSERT_FALSE(other_authority.empty()) << "no system certificate to stand for a foreign authority";
    struct {
        std::vector<std::string> env;
        int status;
        std::string out, err;
    } cases[] = {
        {{connect, "CURL_CA_BUNDLE=" + ca}, 0, master, ""},
        {{connect, "SSL_CERT_FILE=" + ca}, 0, master, ""},
        {{connect, "CURL_CA_BUNDLE=", "SSL_CERT_FILE=" + ca}, 0, master, ""},
        // CURL_CA_BUNDLE comes first: one public authority, which did not sign the test server.
        {{connect, "CURL_CA_BUNDLE=" + other_authority, "SSL_CERT_FILE=" + ca}, 1, "", untrusted},
        // Without a bundle setting the system's store applies, which does not know the test CA.
        {{connect}, 1, "", untrusted},
    };
    // Reading the system's bundle (some 140 authorities) takes a sanitizer build a fifth of a
    // second of processor time, which on a busy machine can outlast the connect limit. A
    // timeout is no verdict on the certificate: the case is run again (a few times at most).
    const std::string timed_out = expand("dovrel: Kick API: {curl:28}\n", fp);
    for (const auto &c : cases) {
        // The last environment entry tells the cases apart in a failure message.
        SCOPED_TRACE(c.env.back());
        run_result r;
        // Runs once, then again only while the error is libcurl's timeout text, for 10 runs at
        // most; a last timeout is left to fail the comparisons.
        for (int tries = 1; tries <= 10 && (tries == 1 || r.err == timed_out); tries++)
            r = run_worker({"--url", "kick", "foo"}, c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// The fake server itself: it must refuse what a platform would refuse, and its live origin
// must hand out the very segment files it was built from.
TEST(FakePlatform, RejectsRequestsOfTheWrongShapeAndLogsThem)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;

    // The body lacks what the server's template expects, so the answer must be 400 and one
    // mismatch must be logged.
    fetched wrong = fetch(fp, "https://gql.twitch.tv/gql",
                          {"Content-Type: application/json", "Client-ID: kimne78kx3ncx6brgo4mv6wki5h1ko"},
                          "{\"variables\":{\"login\":\"foo\"}}");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("body differs from the template"), std::string::npos) << wrong.body;

    // Kick's API must not receive a Client-ID header; this is the second mismatch logged.
    fetched kick = fetch(fp, "https://kick.com/api/v2/channels/foo/livestream", {"Client-ID: abc"});
    EXPECT_EQ(kick.status, 400);

    fetched good = fetch(fp, "https://kick.com/api/v2/channels/foo/livestream");
    EXPECT_EQ(good.status, 200);
    EXPECT_NE(good.body.find("\"playback_url\":\"" + fake_platform_origin(fp) + "/live/foo/master.m3u8\""),
              std::string::npos) << good.body;

    // Only the two wrong requests are mismatches. The log keeps arrival order, so bad[1] is the
    // Kick request.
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
    // The last segment name in the playlist is the text between the newline before the final ".ts"
    // and that ".ts"; e.g. "1007.ts" gives 1007.
    size_t name_end = playlist.body.rfind(".ts");
    size_t name_start = playlist.body.rfind('\n', name_end) + 1;
    int seq = std::stoi(playlist.body.substr(name_start, name_end - name_start));
    EXPECT_GE(seq, 1005);

    fetched segment = fetch(fp, base + std::to_string(seq) + ".ts");
    ASSERT_EQ(segment.status, 200);
    char file[32];
    // Sequence numbers map onto 30 files; e.g. 1007 gives /media-v2/720p/017.ts, since 1007 % 30 =
    // 17, zero-padded to three digits.
    snprintf(file, sizeof file, "/media-v2/720p/%03d.ts", seq % 30);
    EXPECT_EQ(segment.body, read_file(fp.dir + file));
    EXPECT_EQ((unsigned char)segment.body[0], 0x47u);  // MPEG-TS sync byte

    // A range from byte 1000 must give 206 Partial Content holding the segment without its first
    // 1000 bytes.
    fetched tail = fetch(fp, base + std::to_string(seq) + ".ts", {"Range: bytes=1000-"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, segment.body.substr(1000));
    EXPECT_TRUE(fake_platform_mismatches(fp).empty());
}

TEST(ResolveWorker, UrlThatCannotBeWrittenIsAFailure)
{
    fake_platform fp;
    ASSERT_TRUE(start_fake_platform(fp)) << fp.server.first_line;
    unsetenv("VELLICOR_CONNECT_TO");
    unsetenv("CURL_CA_BUNDLE");
    // The shell closes descriptor 1 (>&-) and then execs the worker, so the worker starts with no
    // standard output. $0 is the argument after the script, binary_path().
    run_result r = run_process({"/bin/sh", "-c", "exec \"$0\" --resolve-worker --url kick foo >&-", binary_path()},
                               fake_platform_env(fp), worker_hang_guard_ms);
    EXPECT_EQ(r.status, 1);
    // Writing the URL fails with EBADF, which must be reported with strerror's text and exit
    // status 1.
    EXPECT_EQ(r.err, std::string("dovrel: standard output: ") + strerror(EBADF) + "\n");
}
