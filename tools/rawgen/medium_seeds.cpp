// rawgen's medium-format fuzz seeds: small IIQ, 3FR, MOS, STI-shaped, ERF and MEF files for the
// dispatch and front-end targets, IIQ files with calibrations for the calibration target and
// streams for the Hasselblad target.
#include "rawgen/medium_format.h"

namespace tervix::rawgen {

void write_medium_format_seeds(const std::filesystem::path& root) {
    const std::uint64_t w = 64;
    const std::uint64_t h = 48;
    const auto mosaic = [&] { return make_mosaic(w, h, 16, 6); };
    std::vector<std::pair<std::string, Bytes>> files;
    for (const std::uint32_t format : {0u, 3u, 6u}) {
        IiqOptions o;
        o.width = w;
        o.height = h;
        o.format = format;
        if (format == 3) o.calibration = sample_iiq_calibration(w, h);
        auto m = mosaic();
        files.push_back({"rawgen_format" + std::to_string(format) + ".iiq", make_iiq(m, o)});
    }
    FrOptions fr;
    fr.width = w;
    fr.height = h;
    files.push_back({"rawgen_stream.3fr", make_3fr(mosaic(), fr)});
    fr.compressed = false;
    fr.masked_areas = {0, 0, 4, 64};
    files.push_back({"rawgen_masked_plain.3fr", make_3fr(mosaic(), fr)});
    MosOptions mos;
    mos.width = w;
    mos.height = h;
    files.push_back({"rawgen_tile.mos", make_mos(mosaic(), mos)});
    StiOptions sti;
    sti.width = w;  // no camera row of this size: the reader's path up to the lookup
    sti.height = h;
    files.push_back({"rawgen_small.sti", make_sti(make_mosaic(w, h, 14, 6), sti)});
    for (const bool mamiya : {false, true}) {
        ErfMefOptions o;
        o.width = w;
        o.height = h;
        o.mamiya = mamiya;
        files.push_back({mamiya ? "rawgen_packed.mef" : "rawgen_groups.erf",
                         make_erf_mef(make_mosaic(w, h, 12, 6), o)});
    }
    for (const auto& dir : {root / "decode_raw_file", root / "raw_front"}) {
        for (const auto& [name, bytes] : files) save_seed(dir, name, bytes);
    }

    // The calibration target: two geometry bytes, then the file.
    for (const bool factors : {false, true}) {
        IiqOptions o;
        o.width = w;
        o.height = h;
        o.calibration = sample_iiq_calibration(w, h);
        if (factors) {
            o.calibration.quarter_levels.reset();
            o.calibration.factors = {20000, 40000, 10000, 9000,  11000, 10000,
                                     10500, 9500,  10000, 10000, 0};
            o.calibration.factor_flag = true;
            o.calibration.flats.push_back(
                {1035, {0, 0, 64, 48, 32, 24}, std::vector<float>(12, 30000)});
            o.calibration.quadratic = std::array<float, 4>{0.01F, 0.0001F, 0.001F, 25.0F};
            o.calibration.temperature = 30.0F;
        }
        auto m = mosaic();
        save_seed(root / "iiq_calibration", factors ? "factors_two_planes" : "levels_defects",
                  prefixed({63, 47}, make_iiq(m, o)));
    }

    // The Hasselblad target: width / 2 - 1, rows - 1, the base, then the strip.
    FrOptions s;
    s.width = 64;
    s.height = 48;
    const Bytes stream = encode_hasselblad_stream(mosaic(), s);
    save_seed(root / "hasselblad_stream", "stream_64x48", prefixed({31, 47, 0, 0}, stream));
    s.two_tables = true;
    s.base = 256;
    auto based = mosaic();
    save_seed(root / "hasselblad_stream", "two_tables_based",
              prefixed({31, 47, 1, 0}, encode_hasselblad_stream(based, s)));
}

}  // namespace tervix::rawgen
