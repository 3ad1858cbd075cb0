// Generates benchmark input that compresses like a night's worth of real frames.
//
//   makeframes <folder> [count]        count (24) frames of 2048 x 2048 16-bit FITS, ~8.4 MB each
//   makeframes --noise <file> <bytes>  one large file of the same kind of pixel data
//
// A frame is a FITS header block followed by big-endian 16-bit pixels: a sky level with a
// gentle gradient, Gaussian noise, and a few hundred stars as Gaussian blobs that drift a
// little from frame to frame, as they do in a guided sequence.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 2048;
constexpr int kBlock = 2880;

struct Rng
{
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Standard normal samples, looked up instead of computed: the generator has to be much faster
// than the packers it feeds.
std::vector<float> gaussTable(Rng& rng)
{
    std::vector<float> table(1 << 16);
    for (auto& v : table) {
        const double u1 = std::max(rng.uniform(), 1e-12);
        const double u2 = rng.uniform();
        v = float(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2));
    }
    return table;
}

std::string header()
{
    std::string h;
    const auto card = [&h](const std::string& text) {
        std::string c = text;
        c.resize(80, ' ');
        h += c;
    };
    card("SIMPLE  =                    T / conforms to FITS standard");
    card("BITPIX  =                   16 / array data type");
    card("NAXIS   =                    2 / number of array dimensions");
    card("NAXIS1  =                 2048");
    card("NAXIS2  =                 2048");
    card("BZERO   =                32768");
    card("BSCALE  =                    1");
    card("OBJECT  = 'M42     '");
    card("EXPTIME =                120.0 / exposure time in seconds");
    card("IMAGETYP= 'Light Frame'");
    card("END");
    h.resize(kBlock, ' ');
    return h;
}

struct Star
{
    double x, y, flux, sigma;
};

void writeFrame(const std::filesystem::path& path, int index, const std::vector<Star>& stars,
                const std::vector<float>& gauss, Rng& rng)
{
    std::vector<float> image(std::size_t(kSide) * kSide);
    const double dx = 0.7 * index, dy = -0.4 * index;
    for (int y = 0; y < kSide; ++y) {
        const float sky = float(1200.0 + 0.05 * y);
        float* row = &image[std::size_t(y) * kSide];
        for (int x = 0; x < kSide; ++x)
            row[x] = sky + float(0.03 * x) + 25.0f * gauss[rng.next() & 0xffff];
    }
    for (const Star& s : stars) {
        const double cx = s.x + dx, cy = s.y + dy;
        const int r = int(std::ceil(4 * s.sigma));
        for (int y = std::max(0, int(cy) - r); y <= std::min(kSide - 1, int(cy) + r); ++y)
            for (int x = std::max(0, int(cx) - r); x <= std::min(kSide - 1, int(cx) + r); ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                image[std::size_t(y) * kSide + x] +=
                    float(s.flux * std::exp(-d2 / (2 * s.sigma * s.sigma)));
            }
    }

    std::string out = header();
    out.reserve(out.size() + image.size() * 2 + kBlock);
    for (float v : image) {
        const long value = std::clamp(std::lround(v), 0L, 65535L) - 32768;
        const auto word = std::uint16_t(std::int16_t(value));
        out += char(word >> 8);
        out += char(word & 0xff);
    }
    out.resize((out.size() + kBlock - 1) / kBlock * kBlock, '\0');
    std::ofstream(path, std::ios::binary).write(out.data(), std::streamsize(out.size()));
}

int makeNoise(const char* file, long long bytes)
{
    Rng rng{0x9e3779b97f4a7c15ull};
    const std::vector<float> gauss = gaussTable(rng);
    std::ofstream out(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    for (long long done = 0; done < bytes;) {
        for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
            const long value =
                std::clamp(std::lround(1200.0f + 25.0f * gauss[rng.next() & 0xffff]), 0L, 65535L);
            buffer[i] = char(value >> 8);
            buffer[i + 1] = char(value & 0xff);
        }
        const long long n = std::min<long long>(bytes - done, (long long)buffer.size());
        out.write(buffer.data(), std::streamsize(n));
        done += n;
    }
    return out ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--noise")
        return makeNoise(argv[2], std::atoll(argv[3]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: makeframes <folder> [count] | --noise <file> <bytes>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 24;
    std::filesystem::create_directories(folder);
    Rng rng{0x243f6a8885a308d3ull};
    const std::vector<float> gauss = gaussTable(rng);
    std::vector<Star> stars;
    for (int i = 0; i < 400; ++i) {
        const double u = rng.uniform();
        stars.push_back({rng.uniform() * kSide, rng.uniform() * kSide, 200 + 30000 * u * u * u,
                         1.2 + 1.5 * rng.uniform()});
    }
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "M42_%04d.fit", i + 1);
        writeFrame(folder / name, i, stars, gauss, rng);
    }
    return 0;
}
