// The part of Google Benchmark's interface that tamsel-micro-bench uses, for
// targets where the library is not available (Debian ships it for the native
// target only). Same meaning, simpler machinery: each benchmark runs with a
// doubling iteration count until it has run for --benchmark_min_time seconds,
// and reports wall-clock nanoseconds per iteration.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

// The empty assembly takes the value as an input, so the compiler has to produce it, and the
// memory clobber keeps it from carrying assumptions about memory across this point.
template <class T>
inline void DoNotOptimize(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

struct Counter {
    double value = 0;
    Counter(double v = 0) : value(v) {}
};

// One run of a benchmark function with a fixed iteration count. The range-for over it does the
// timing: begin() starts the clock and the comparison that ends the loop stops it, so work before
// or after the loop is not counted.
class State {
    using Clock = std::chrono::steady_clock;

public:
    State(std::int64_t iterations, std::vector<std::int64_t> args)
        : counters(), iterations_(iterations), args_(std::move(args)) {}

    std::int64_t range(std::size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
    std::int64_t iterations() const { return iterations_; }

    // Adds the time since the last ResumeTiming but leaves started_ as it is, so a second pause
    // without a resume between would count that stretch twice. A loop body that pauses must resume
    // before it ends.
    void PauseTiming() { elapsed_ += Clock::now() - started_; }
    void ResumeTiming() { started_ = Clock::now(); }
    // Only records the error: the loop goes on unless the function leaves it.
    // RunSpecifiedBenchmarks then reports the message in place of a time.
    void SkipWithError(const char* message) {
        error_ = true;
        message_ = message;
    }

    struct Value {
        Value() {}
        ~Value() {}  // not trivial, so an unused loop variable draws no warning
    };
    struct Iterator {
        State* state;
        std::int64_t left;
        // The other side is ignored; left alone decides when the loop ends.
        bool operator!=(const Iterator&) {
            if (left > 0) return true;
            state->PauseTiming();
            return false;
        }
        void operator++() { --left; }
        Value operator*() const { return Value(); }
    };
    Iterator begin() {
        ResumeTiming();
        return Iterator{this, iterations_};
    }
    Iterator end() { return Iterator{this, 0}; }

    std::map<std::string, Counter> counters;

    double ElapsedSeconds() const { return std::chrono::duration<double>(elapsed_).count(); }
    bool Failed() const { return error_; }
    const std::string& Message() const { return message_; }

private:
    std::int64_t iterations_;
    std::vector<std::int64_t> args_;
    Clock::time_point started_{};
    Clock::duration elapsed_{};
    bool error_ = false;
    std::string message_;
};

class BenchmarkReporter {
public:
    struct Run {
        enum RunType { RT_Iteration, RT_Aggregate };
        std::string name;
        bool error_occurred = false;
        std::string error_message;
        RunType run_type = RT_Iteration;
        double real_ns = 0;
        std::int64_t iterations = 0;
        std::map<std::string, Counter> counters;
        const std::string& benchmark_name() const { return name; }
        double GetAdjustedRealTime() const { return real_ns; }
    };
    virtual ~BenchmarkReporter() = default;
    virtual void ReportRuns(const std::vector<Run>& runs) = 0;
};

class ConsoleReporter : public BenchmarkReporter {
public:
    enum OutputOptions { OO_None = 0, OO_Tabular = 1 };
    explicit ConsoleReporter(OutputOptions = OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) {
                std::printf("%-32s ERROR: %s\n", r.name.c_str(), r.error_message.c_str());
                continue;
            }
            std::printf("%-32s %12.1f ns %12lld", r.name.c_str(), r.real_ns, static_cast<long long>(r.iterations));
            for (const auto& c : r.counters) std::printf("  %s=%g", c.first.c_str(), c.second.value);
            std::printf("\n");
        }
        std::fflush(stdout);
    }
};

namespace internal {
struct Registered {
    std::string name;
    void (*function)(State&);
    std::vector<std::int64_t> args;
    // Each call adds one variant, run under its own name such as f/64; returning this lets calls
    // be chained.
    Registered* Arg(std::int64_t a) {
        args.push_back(a);
        return this;
    }
};
// The vector is made on first use, so static initializers can register in whatever order they run.
// It holds pointers, so those that Register returned stay valid when it grows.
inline std::vector<Registered*>& Registry() {
    static std::vector<Registered*> registry;
    return registry;
}
inline Registered* Register(const char* name, void (*function)(State&)) {
    auto* r = new Registered{name, function, {}};
    Registry().push_back(r);
    return r;
}
inline double& MinTime() {
    static double seconds = 0.5;
    return seconds;
}
inline std::string& Filter() {
    static std::string filter;
    return filter;
}
}  // namespace internal

// Takes the --benchmark_ arguments out of argv and closes the gaps, leaving the rest to the caller
// from index 1. An unknown one with that prefix is dropped without a message. 21 and 19 are the
// lengths of the two prefixes.
inline void Initialize(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--benchmark_min_time=", 21) == 0) {
            internal::MinTime() = std::atof(a + 21);
        } else if (std::strncmp(a, "--benchmark_filter=", 19) == 0) {
            internal::Filter() = a + 19;
        } else if (std::strncmp(a, "--benchmark_", 12) != 0) {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}
inline bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
    return argc > 1;
}
inline void Shutdown() {}

inline void RunSpecifiedBenchmarks(BenchmarkReporter* reporter) {
    for (internal::Registered* r : internal::Registry()) {
        std::vector<std::vector<std::int64_t>> variants;
        // A benchmark without Arg still gets one variant, in which range(0) is 0.
        if (r->args.empty()) variants.push_back({});
        for (std::int64_t a : r->args) variants.push_back({a});
        for (const auto& args : variants) {
            BenchmarkReporter::Run run;
            run.name = r->name + (args.empty() ? "" : "/" + std::to_string(args[0]));
            // The filter is a plain substring of the name with its argument, not a regular
            // expression.
            if (!internal::Filter().empty() && run.name.find(internal::Filter()) == std::string::npos) continue;
            // Each step calls the function anew with a fresh State and four times the iterations.
            // At 100 ns per iteration and 0.5 s, 4194304 iterations take about 0.42 s, so 16777216
            // is the count reported. The cap of 2^40 ends a function that never enters its loop
            // and so measures 0 s.
            for (std::int64_t n = 1;; n *= 4) {
                State state(n, args);
                r->function(state);
                if (state.Failed()) {
                    run.error_occurred = true;
                    run.error_message = state.Message();
                    break;
                }
                double seconds = state.ElapsedSeconds();
                if (seconds >= internal::MinTime() || n >= (std::int64_t{1} << 40)) {
                    run.real_ns = seconds * 1e9 / static_cast<double>(n);
                    run.iterations = n;
                    run.counters = state.counters;
                    break;
                }
            }
            reporter->ReportRuns({run});
        }
    }
}

}  // namespace benchmark

// The second level lets __LINE__ expand before ## joins it; pasted directly, each variable would
// be called registered___LINE__ and two in one file would clash.
#define TAMSEL_MINI_BENCHMARK_CONCAT2(a, b) a##b
#define TAMSEL_MINI_BENCHMARK_CONCAT(a, b) TAMSEL_MINI_BENCHMARK_CONCAT2(a, b)
// The static variable's initializer does the registering, before RunSpecifiedBenchmarks walks the
// registry. As the expansion ends in the Register call, BENCHMARK(f)->Arg(64); works.
#define BENCHMARK(function)                                                                    \
    static ::benchmark::internal::Registered* TAMSEL_MINI_BENCHMARK_CONCAT(registered_, __LINE__) = \
        ::benchmark::internal::Register(#function, function)
