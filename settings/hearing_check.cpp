#include "hearing_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace settings {
namespace {

constexpr double Rate = 48000;
constexpr std::size_t ToneSamples = 3168; // 66 ms
constexpr int Sound = 300;                // about -40 dBFS: anything quieter is silence

double levelOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    const double rms = std::sqrt(sum / double(std::max<std::size_t>(1, to - from)));
    return rms > 0 ? 20 * std::log10(rms / 32768) : -120;
}

bool near(double a, double b, double share) {
    return b > 0 && std::abs(a - b) <= b * share;
}

// Where the wave changes sign, with a margin so that noise around zero does not count.
std::vector<std::size_t> signChanges(const std::vector<std::int16_t>& s, std::size_t from,
                                     std::size_t to) {
    std::vector<std::size_t> at;
    int sign = 0;
    for (std::size_t i = from; i < to; ++i) {
        const int now = s[i] > Sound / 2 ? 1 : s[i] < -Sound / 2 ? -1 : 0;
        if (now == 0 || now == sign)
            continue;
        if (sign != 0)
            at.push_back(i);
        sign = now;
    }
    return at;
}

} // namespace

std::optional<std::array<ToneHeard, 3>> hearSignal(const std::vector<std::int16_t>& samples,
                                                   const std::array<double, 3>& expectedHz) {
    const auto loud = [](std::int16_t v) { return std::abs(int(v)) > Sound; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return std::nullopt;
    const std::size_t start = std::size_t(first - samples.begin());
    const std::size_t end =
        samples.size() -
        std::size_t(std::find_if(samples.rbegin(), samples.rend(), loud) - samples.rbegin());
    // Each half period goes to the tone whose expected one it is nearest, in order: a tone ends
    // where the next several half periods are nearer the next tone's. Tones of one pitch are
    // told apart by time instead.
    const auto changes = signChanges(samples, start, end);
    std::array<std::vector<std::size_t>, 3> ofTone;
    std::size_t k = 0;
    const auto half = [&](std::size_t tone) { return Rate / 2 / std::max(1.0, expectedHz[tone]); };
    for (std::size_t j = 0; j + 1 < changes.size(); ++j) {
        while (k < 2) {
            bool next = true;
            if (near(half(k), half(k + 1), 0.02)) {
                next = changes[j] >= start + (k + 1) * ToneSamples;
            } else {
                for (std::size_t ahead = j; ahead < std::min(changes.size() - 1, j + 4); ++ahead) {
                    const double d = double(changes[ahead + 1] - changes[ahead]);
                    next = next && std::abs(d - half(k + 1)) < std::abs(d - half(k));
                }
            }
            if (!next)
                break;
            ++k;
        }
        ofTone[k].push_back(changes[j]);
    }
    std::array<ToneHeard, 3> tones;
    for (std::size_t t = 0; t < 3; ++t) {
        const auto& at = ofTone[t];
        if (at.size() < 3)
            continue;
        const double span = double(at.back() - at.front()) / Rate;
        tones[t].hz = double(at.size() - 1) / 2 / span;
        // a tone lasts from its first change to the next tone's (or the last sound)
        const std::size_t to = t < 2 && !ofTone[t + 1].empty() ? ofTone[t + 1].front() : end;
        const std::size_t from = t == 0 ? start : at.front();
        tones[t].ms = double(to - from) / Rate * 1000;
        tones[t].dbfs = levelOf(samples, at.front(), at.back());
        tones[t].asConfigured = near(tones[t].hz, expectedHz[t], 0.03) &&
                                std::abs(tones[t].ms - 66) <= 10 && tones[t].dbfs > -40;
    }
    return tones;
}

std::string describe(const ToneHeard& tone, int configuredHz) {
    char text[160];
    std::snprintf(text, sizeof text, "%d Hz: %s %.1f Hz, %.0f ms, %.0f dBFS", configuredHz,
                  tone.asConfigured ? "heard" : "NOT as configured:", tone.hz, tone.ms, tone.dbfs);
    return text;
}

} // namespace settings
