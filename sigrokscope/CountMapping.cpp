// Volts to counts, and each driver's vertical scale.
#include "CountMapping.h"

#include "CaptureSlots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

constexpr double converterMax = 255; // an 8-bit converter counts 0 to 255

// Rounded to the nearest integer. Throws std::range_error naming the
// quantity for a value that a slot cannot hold, a NaN included.
std::int32_t ToSlot(double value, const std::string& quantity, const std::string& unit)
{
    constexpr double slotMax = std::numeric_limits<std::int32_t>::max();
    constexpr double slotMin = std::numeric_limits<std::int32_t>::min();
    const double rounded = std::round(value);
    if (!(rounded >= slotMin && rounded <= slotMax)) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%g", value);
        throw std::range_error(quantity + " of " + text.data() + unit + ", which a record's 32-bit slot cannot hold");
    }
    return static_cast<std::int32_t>(rounded);
}

// libsigrok's SR_CONF_NUM_VDIV is no count of the screen's divisions for
// every driver: rigol-ds and hantek-6xxx give the number of their
// volts-per-division settings (16 on a DS1000Z), so each driver's scale is
// taken from its source (libsigrok 0.5.2) instead.
constexpr std::array driverScales{
    // The DS1000Z's bytes are V/div / 25 apart (its YINC), and 0 to 255 are
    // 255 of them: 10.2 divisions, of which its screen shows 8. The driver
    // tells no offset, so the window follows the capture (WindowBottom).
    DriverScale{"rigol-ds", 255.0 / 25, Centring::CaptureMiddleOnADivision},
    // Its bytes 0 to 255 cover 10 divisions, centred on 0 V.
    DriverScale{"hantek-6xxx", 10, Centring::Zero},
    // Its bytes 0 to 255 cover 8 divisions, centred on 0 V: send_chunk() in
    // src/hardware/hantek-dso/api.c gives byte b as range / 255 * b - range / 2,
    // range being the V/div times 8.
    DriverScale{"hantek-dso", 8, Centring::Zero},
    // Its samples are signed bytes, V/div / 25 apart: siglent_sds_receive()
    // in src/hardware/siglent-sds/protocol.c gives byte b as b / 25 * V/div
    // - offset, so 255 of them span 10.2 divisions. The driver tells no offset.
    DriverScale{"siglent-sds", 255.0 / 25, Centring::CaptureMiddleOnADivision},
    // Its counts, 16-bit and signed, are V/div x 10 / 256 apart, 0 at 0 V
    // (VERTICAL_DIVISIONS in gwinstek_gds_800_receive_data(),
    // src/hardware/gwinstek-gds-800/protocol.c): counts -128 to 127, 255
    // steps, land on 0 to 255.
    DriverScale{"gwinstek-gds-800", 10 * 255.0 / 256, Centring::ZeroAtCount128},
    // The screen's 8 divisions (their num_ydivs); no offset told.
    // hameg-hmo: num_ydivs = 8 for every model in scope_models[] of
    // src/hardware/hameg-hmo/protocol.c; hmo_receive_data() passes the
    // scope's REAL,32 volts on unscaled, and hmo_scope_state_get() reads the
    // position (":CHANn:POS?") but config_get() in api.c tells no offset.
    DriverScale{"hameg-hmo", 8, Centring::CaptureMiddle},
    // Its samples are floats, VERTICAL_GAIN times the scope's code plus its
    // VERTICAL_OFFSET (lecroy_waveform_2_x_to_analog() in
    // src/hardware/lecroy-xstream/protocol.c), and it tells no range of
    // codes: its NUM_VDIV is the screen's 8 divisions (num_ydivs of its one
    // entry of scope_models[], there; config_get() in its api.c), and it
    // tells no offset.
    DriverScale{"lecroy-xstream", 8, Centring::CaptureMiddle},
    // Its volts are range * byte / 12.5 + offset (dlm_analog_samples_send()
    // in src/hardware/yokogawa-dlm/protocol.c), the range being the V/div:
    // signed bytes 12.5 a division from the screen's centre, of which the
    // screen's 8 divisions (num_ydivs in scope_models[] there) show 100. It
    // tells no offset (config_get() in api.c), so the window follows the capture.
    DriverScale{"yokogawa-dlm", 8, Centring::CaptureMiddle},
};

// Whether every finite sample lands on counts 1 to 254, clipped nowhere.
bool FitsWithin(std::span<const float> volts, double bottom, double span)
{
    return std::all_of(volts.begin(), volts.end(), [bottom, span](float sample) {
        if (!std::isfinite(sample))
            return true;
        const double counts = (sample - bottom) / span * converterMax;
        return counts >= 0.5 && counts < converterMax - 0.5;
    });
}

// VoltsToCounts, here where WriteCapture can have it inline for each sample.
std::int32_t Counts(double volts, double bottom, double span)
{
    const double counts = (volts - bottom) / span * converterMax;
    // Written so that a NaN, which fails every comparison, gives 0.
    if (!(counts > 0))
        return 0;
    // Rounded half away from zero, as std::round, which is a call of the
    // maths library for each sample; the fraction of a positive number below
    // 2^52 is exact.
    const double capped = std::min(counts, converterMax);
    const auto whole = static_cast<std::int32_t>(capped);
    return capped - double(whole) < 0.5 ? whole : whole + 1;
}

} // namespace

const DriverScale* ScaleOfDriver(std::string_view driver)
{
    const auto* found = std::find_if(driverScales.begin(), driverScales.end(),
        [driver](const DriverScale& scale) { return scale.driver == driver; });
    return found == driverScales.end() ? nullptr : found;
}

double WindowBottom(Centring centring, double span, double voltsPerDivision, double offset,
    std::span<const float> volts, const std::optional<KeptWindow>& last)
{
    switch (centring) {
    case Centring::OffsetAdded:
        return offset - span / 2;
    case Centring::Zero:
        return -span / 2;
    case Centring::ZeroAtCount128:
        return -128 * span / converterMax;
    case Centring::CaptureMiddle:
    case Centring::CaptureMiddleOnADivision:
        break;
    }
    if (last && last->span == span && last->voltsPerDivision == voltsPerDivision
        && FitsWithin(volts, last->bottom, span))
        return last->bottom;
    // A trace that the scope shows spans at most its screen's height, so a
    // window at least that high, centred on the trace, holds all of it.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (const float sample : volts)
        if (std::isfinite(sample)) {
            lowest = std::min(lowest, double(sample));
            highest = std::max(highest, double(sample));
        }
    const double middle = lowest <= highest ? (lowest + highest) / 2 : 0;
    if (centring == Centring::CaptureMiddle)
        return middle - span / 2;
    // On a whole division the window stays put while the trace moves a
    // little from read to read, and at count 128 the samples, which lie on
    // the scope's steps, land on whole counts. Moved by at most half a
    // division, a trace of the screen's 8 still fits the 10.2.
    const double centre = std::round(middle / voltsPerDivision) * voltsPerDivision;
    return centre - 128 * span / converterMax;
}

std::int32_t VoltsToCounts(double volts, double bottom, double span)
{
    return Counts(volts, bottom, span);
}

std::array<std::int32_t, 3> RecordHeader(const VoltCapture& capture)
{
    return {
        ToSlot(double(capture.sampleRate), "a sample rate", " Hz"),
        ToSlot(capture.span * 1000, "a full scale", " mV"),
        // Where 0 V lies on the counts' scale, even beyond 0 to 255.
        ToSlot((0 - capture.bottom) / capture.span * converterMax, "a ground level", " counts"),
    };
}

void WriteCapture(const VoltCapture& capture, std::int32_t* record)
{
    const std::array<std::int32_t, 3> header = RecordHeader(capture);
    std::copy(header.begin(), header.end(), record);
    const std::size_t count = std::min(capture.volts.size(), SampleSlots);
    for (std::size_t k = 0; k < count; ++k)
        record[3 + k] = Counts(capture.volts[k], capture.bottom, capture.span);
}
