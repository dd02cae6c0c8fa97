// Parse-and-free throughput of our JSON reader next to RapidJSON and Jansson, on a
// realistic 1.5 MiB browse answer (bench/fixtures/json-browse.json, made by
// json-browse.py) and on the hostile worst case for duplicate-key checking: one object
// with 100,000 members in about 2 MiB. Prints MB/s per reader and our ratio to each.
#include "json.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

// Jansson's C names (json_type, json_object, ...) collide with ours; its functions keep
// their C linkage inside a namespace.
namespace jansson {
#include <jansson.h>
}

namespace {

std::string read_fixture(const char *name) {
    // The fixture path is built from VELLICOR_BENCH_DIR at compile time; a missing file gives an
    // empty string, which main rejects.
    std::ifstream in(std::string(VELLICOR_BENCH_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
}

// Produces 100,000 distinct members keyed k0000000 through k0099999, so a duplicate check finds
// nothing and must look at every key.
std::string wide_object() {
    std::string text = "{";
    char member[48];
    for (int i = 0; i < 100000; i++) {
        // A member such as ,"k0099999":10699993 is 20 characters, well within the 48-byte buffer,
        // and 100,000 of them come to about 2 MB.
        snprintf(member, sizeof member, "%s\"k%07d\":%d", i ? "," : "", i, 10000000 + i * 7);
        text += member;
    }
    return text + "}";
}

void parse_ours(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        // A null root means the reader rejected the text; the run is then marked as an error and
        // ends, because no iteration may follow SkipWithError.
        json_value *root = json_parse_text(text.data(), (int)text.size());
        if (!root) {
            state.SkipWithError("rejected");
            return;
        }
        json_free(root);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void parse_rapidjson(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.data(), text.size());
        if (doc.HasParseError()) {
            state.SkipWithError("rejected");
            return;
        }
        // Keeps the compiler from removing the parse; the Document is freed at the end of each
        // iteration, so freeing counts as it does for the other readers.
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void parse_jansson(benchmark::State &state, const std::string &text) {
    for (auto _ : state) {
        jansson::json_error_t error;
        // Jansson refuses duplicate keys, as our reader does, only when asked to.
        jansson::json_t *root = jansson::json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, &error);
        if (!root) {
            state.SkipWithError("rejected");
            return;
        }
        jansson::json_decref(root);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// Keeps each run's throughput so that a summary table can follow the usual output.
struct table_reporter : benchmark::ConsoleReporter {
    std::map<std::string, std::map<std::string, double>> mb_per_s; // document -> reader -> MB/s

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Errored runs, repetition aggregates and runs with no elapsed time are skipped, so
            // only real measurements fill the table.
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.real_accumulated_time <= 0)
                continue;
            // Splitting at the last slash turns "browse-1.5MiB/ours" into document "browse-1.5MiB"
            // and reader "ours"; the names registered in main contain only that one slash.
            std::string name = run.run_name.function_name; // "document/reader"
            size_t slash = name.rfind('/');
            auto bytes = run.counters.find("bytes_per_second");
            if (slash == std::string::npos || bytes == run.counters.end())
                continue;
            // bytes_per_second comes from SetBytesProcessed and is divided by 1e6, giving decimal
            // megabytes; with repetitions the last run of a name is kept.
            mb_per_s[name.substr(0, slash)][name.substr(slash + 1)] = bytes->second.value / 1e6;
        }
        // The table data is collected first, and then the usual console output is still produced.
        ConsoleReporter::ReportRuns(runs);
    }

    void print_table() {
        printf("\n%-22s %12s %12s %12s %14s %12s\n", "document", "ours MB/s", "rapidjson", "jansson",
               "vs rapidjson", "vs jansson");
        for (auto &[document, readers] : mb_per_s) {
            // operator[] yields 0 for a reader with no recorded run, and the ratios below then
            // print 0.00 instead of dividing by zero.
            double ours = readers["ours"], rapid = readers["rapidjson"], jansson = readers["jansson"];
            printf("%-22s %12.1f %12.1f %12.1f %13.2fx %11.2fx\n", document.c_str(), ours, rapid, jansson,
                   rapid > 0 ? ours / rapid : 0.0, jansson > 0 ? ours / jansson : 0.0);
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    // Static storage keeps the texts alive for every registered lambda, which hold only a pointer
    // to them.
    static const std::string browse = read_fixture("json-browse.json");
    static const std::string wide = wide_object();
    if (browse.empty()) {
        fprintf(stderr, "bench-json: cannot read fixtures/json-browse.json\n");
        return 1;
    }
    const struct {
        const char *name;
        const std::string *text;
    } documents[] = {{"browse-1.5MiB", &browse}, {"object-100k-members", &wide}};
    for (const auto &d : documents) {
        const std::string *text = d.text;
        std::string prefix = d.name;
        // Each document gets three benchmarks named document/reader, the form that table_reporter
        // splits.
        benchmark::RegisterBenchmark((prefix + "/ours").c_str(), [text](benchmark::State &s) { parse_ours(s, *text); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "/rapidjson").c_str(),
                                     [text](benchmark::State &s) { parse_rapidjson(s, *text); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((prefix + "/jansson").c_str(),
                                     [text](benchmark::State &s) { parse_jansson(s, *text); })
            ->Unit(benchmark::kMillisecond);
    }
    // Registration comes before Initialize, so the benchmark filter flags apply to these names.
    benchmark::Initialize(&argc, argv);
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
    return 0;
}
