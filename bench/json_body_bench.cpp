// Heap used by reading a JSON body from outside: a deep body of 1,000,000 '[' (under the 1 MiB
// body cap) against an ordinary usage body, through the limited reader the providers use and,
// for comparison, through the JSON library alone. The counter peak_heap_bytes is the most heap
// the parse held at once, on top of the body itself.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/providers/json_input.h"

namespace {

std::atomic<size_t> g_heap_now{0};
std::atomic<size_t> g_heap_peak{0};

void* counted_alloc(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const size_t now = g_heap_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    size_t peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) {
    if (p != nullptr) {
        g_heap_now.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

// Runs `parse` once per iteration and reports the highest heap it held above the level before.
template <class F>
void measure(benchmark::State& state, const std::string& body, F parse) {
    size_t peak_above = 0;
    for (auto _ : state) {
        const size_t before = g_heap_now.load();
        g_heap_peak.store(before);
        benchmark::DoNotOptimize(parse(body));
        peak_above = std::max(peak_above, g_heap_peak.load() - before);
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak_above);
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

const std::string kDeep(1'000'000, '[');
const std::string kUsage =
    R"({"five_hour":{"utilization":37.5,"resets_at":"2026-01-10T14:00:00Z"},)"
    R"("seven_day":{"utilization":12,"resets_at":"2026-01-15T09:00:00Z"},)"
    R"("seven_day_opus":{"utilization":3,"resets_at":null},)"
    R"("extra_usage":{"is_enabled":true,"used_credits":1234,"monthly_limit":5000,"currency":"usd"}})";

bool limited(const std::string& body) {
    return vantor::parse_json_limited(body).has_value();
}

bool library_only(const std::string& body) {
    return !vantor::Json::parse(body, nullptr, false).is_discarded();
}

void BM_DeepBodyLimitedReader(benchmark::State& state) {
    measure(state, kDeep, limited);
}
BENCHMARK(BM_DeepBodyLimitedReader)->Unit(benchmark::kMillisecond);

void BM_DeepBodyLibraryOnly(benchmark::State& state) {
    measure(state, kDeep, library_only);
}
BENCHMARK(BM_DeepBodyLibraryOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UsageBodyLimitedReader(benchmark::State& state) {
    measure(state, kUsage, limited);
}
BENCHMARK(BM_UsageBodyLimitedReader);

}  // namespace

void* operator new(size_t size) {
    return counted_alloc(size);
}
void* operator new[](size_t size) {
    return counted_alloc(size);
}
void operator delete(void* p) noexcept {
    counted_free(p);
}
void operator delete[](void* p) noexcept {
    counted_free(p);
}
void operator delete(void* p, size_t) noexcept {
    counted_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    counted_free(p);
}
