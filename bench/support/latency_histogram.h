// A fixed-size log-linear histogram of nanosecond values: 16 steps per power of
// two, so a percentile read back is within about 6 % of the value recorded. It
// lives inside the benchmark's shared control block, so it holds no pointers and
// never allocates.
#pragma once

#include <cstdint>

namespace tamsel::bench {

class LatencyHistogram {
public:
    static constexpr int SubBits = 4;
    static constexpr int Steps = 1 << SubBits;
    static constexpr int BucketCount = (64 - SubBits + 1) * Steps;

    void Record(std::uint64_t ns) {
        ++buckets_[BucketOf(ns)];
        ++count_;
        if (ns > max_) max_ = ns;
    }

    void Merge(const LatencyHistogram& other) {
        for (int i = 0; i < BucketCount; ++i) buckets_[i] += other.buckets_[i];
        count_ += other.count_;
        if (other.max_ > max_) max_ = other.max_;
    }

    std::uint64_t Count() const { return count_; }
    std::uint64_t Max() const { return max_; }

    // The value below which `fraction` of the samples lie (upper edge of its bucket,
    // never above the largest value recorded); 0 when empty.
    std::uint64_t Percentile(double fraction) const {
        if (count_ == 0) return 0;
        auto rank = static_cast<std::uint64_t>(fraction * static_cast<double>(count_));
        if (rank >= count_) rank = count_ - 1;
        std::uint64_t seen = 0;
        for (int i = 0; i < BucketCount; ++i) {
            seen += buckets_[i];
            if (seen > rank) {
                std::uint64_t upper = UpperEdge(i);
                return upper < max_ ? upper : max_;
            }
        }
        return max_;
    }

private:
    static int BucketOf(std::uint64_t v) {
        if (v < Steps) return static_cast<int>(v);
        int exponent = 63 - __builtin_clzll(v);  // >= SubBits
        int sub = static_cast<int>((v >> (exponent - SubBits)) & (Steps - 1));
        return (exponent - SubBits + 1) * Steps + sub;
    }
    static std::uint64_t UpperEdge(int bucket) {
        if (bucket < Steps) return static_cast<std::uint64_t>(bucket);
        int exponent = bucket / Steps + SubBits - 1;
        std::uint64_t sub = static_cast<std::uint64_t>(bucket % Steps);
        std::uint64_t base = (std::uint64_t{Steps} + sub) << (exponent - SubBits);
        return base + (std::uint64_t{1} << (exponent - SubBits)) - 1;
    }

    std::uint64_t count_ = 0;
    std::uint64_t max_ = 0;
    std::uint64_t buckets_[BucketCount] = {};
};

}  // namespace tamsel::bench
