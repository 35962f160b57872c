// Project images: storing an upload (a 1920 × 1080 screenshot and a 5000 × 3000 photo) with the
// reference encoder cwebp (lossless, method 6) on the same pictures in the same run, with the peak
// memory of each in a child process; page saves of one window while another uploads 20
// screenshots over the real server; and /api/images on a folder of 2000 images.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "../tests/editor/http_client.hpp"
#include "../tests/editor/pictures.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "editor/media.hpp"
#include "site/image_convert.hpp"
#include "editor/server.hpp"
#include "editor/state.hpp"
#include "projects/project.hpp"
#include "projects/workspace.hpp"

namespace {

using namespace zabrel;
namespace fs = std::filesystem;
namespace pic = testing::pictures;

// The folder is made on the first call, and later calls return the same path. That first call also
// redirects HOME, so a scenario has to come through here before it opens a workspace, as the two
// project scenarios do through project_with_images. The process id in the name keeps parallel runs
// apart.
fs::path scratch() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("zabrel-media-bench-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        ::setenv("HOME", (d / "home").c_str(), 1);
        return d;
    }();
    return dir;
}

// A screenshot: flat panels of colour with rows of "text" (specks of noise on every other band of
// lines), as an interface looks: most of it flat, some of it busy.
std::string screenshot(int width, int height) {
    // The picture is a choice between two images: black "ink" where a mask is set, coloured blocks
    // elsewhere. The mask joins a row pattern with thresholded noise. Each intermediate image is
    // handed to `making` as soon as it exists.
    pic::Making making;
    VipsImage* base = pic::blocks(making, width, height, 3);
    VipsImage *xy = nullptr, *y = nullptr, *rows = nullptr, *on_row = nullptr, *noise = nullptr, *specks = nullptr;
    VipsImage *glyphs = nullptr, *ink = nullptr, *text = nullptr;
    vips_xyz(&xy, width, height, nullptr);
    making.keep(xy);
    vips_extract_band(xy, &y, 1, nullptr);
    making.keep(y);
    vips_remainder_const1(y, &rows, 22, nullptr);
    making.keep(rows);
    vips_less_const1(rows, &on_row, 14, nullptr);
    making.keep(on_row);
    vips_gaussnoise(&noise, width, height, "sigma", 60.0, "mean", 128.0, nullptr);
    making.keep(noise);
    // The threshold lies (170 - 128) / 60 = 0.7 deviations above the mean, so roughly a quarter of
    // the pixels in a text row become specks.
    vips_more_const1(noise, &specks, 170, nullptr);
    making.keep(specks);
    // Comparisons in libvips yield 0 or 255, so a bitwise AND keeps 255 only where both conditions
    // hold.
    vips_andimage(on_row, specks, &glyphs, nullptr);
    making.keep(glyphs);
    vips_black(&ink, width, height, "bands", 3, nullptr);
    making.keep(ink);
    vips_ifthenelse(glyphs, ink, base, &text, nullptr);
    making.keep(text);
    VipsImage* cast = nullptr;
    vips_cast_uchar(text, &cast, nullptr);
    VipsImage* image = pic::with_interpretation(making, making.keep(cast), VIPS_INTERPRETATION_sRGB);
    void* buffer = nullptr;
    std::size_t length = 0;
    return pic::take_buffer(vips_pngsave_buffer(image, &buffer, &length, nullptr), buffer, length);
}

// A photo: noise over smooth colour, as a camera gives it, saved as JPEG.
std::string photo(int width, int height) {
    pic::Making making;
    VipsImage* base = pic::blocks(making, width, height, 3);
    VipsImage *noise = nullptr, *sum = nullptr, *cast = nullptr;
    // With a mean of 0 the noise leaves the average colour alone. It has one band, which libvips
    // adds to every band of the base, so the channels of a pixel shift together.
    vips_gaussnoise(&noise, width, height, "sigma", 18.0, "mean", 0.0, nullptr);
    making.keep(noise);
    vips_add(base, noise, &sum, nullptr);
    making.keep(sum);
    // The sum can leave the byte range. The cast clips it, so 250 + 18 becomes 255 and does not
    // wrap round to 12.
    vips_cast_uchar(sum, &cast, nullptr);
    VipsImage* image = pic::with_interpretation(making, making.keep(cast), VIPS_INTERPRETATION_sRGB);
    void* buffer = nullptr;
    std::size_t length = 0;
    return pic::take_buffer(vips_jpegsave_buffer(image, &buffer, &length, "Q", 90, nullptr), buffer, length);
}

// Built once and before the timed loop, since callers pass it as an argument. Both encoders
// therefore get identical bytes.
const std::string& shot_png() {
    static const std::string bytes = screenshot(1920, 1080);
    return bytes;
}
const std::string& photo_jpeg() {
    static const std::string bytes = photo(5000, 3000);
    return bytes;
}

// Set in main before any benchmark runs; store() starts this same program again through it.
std::string self_path;

// Peak resident memory of a program run as a child process (a fresh one: the image library's
// threads do not survive a fork), in MiB.
double peak_mib(const std::vector<std::string>& argv) {
    // The argument array is finished before the fork, because a child forked from a process with
    // threads should not allocate memory before exec. The pointers borrow from `argv`, which
    // outlives the call, and execvp needs the closing null.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child's output is discarded so that it does not mix with the benchmark report. If
        // exec fails, _exit ends the child without running the parent's exit handlers or flushing
        // its buffered output a second time.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB: 204800 becomes 200 MiB.
    return usage.ru_maxrss / 1024.0;
}

// The name alone decides whether the file is written, so each name must stand for one picture
// throughout the run.
fs::path picture_file(const std::string& picture, const char* name) {
    const fs::path file = scratch() / name;
    if (!fs::exists(file)) files::write_atomic(file, picture);
    return file;
}

void store(benchmark::State& state, const std::string& picture, const char* name) {
    std::size_t stored = 0;
    for (auto _ : state) stored = editor::media::prepare_image(picture, "").bytes.size();
    state.counters["input_kB"] = picture.size() / 1024.0;
    state.counters["stored_kB"] = stored / 1024.0;
    // Measured after the timed loop in a separate process, because this one already holds the
    // generated pictures and whatever earlier benchmarks left in memory.
    state.counters["peak_MiB"] = peak_mib({self_path, "--store", picture_file(picture, name).string()});
}

void reference(benchmark::State& state, const std::string& picture, const char* name, bool wide = false) {
    const fs::path in = picture_file(picture, name), out = scratch() / (std::string(name) + ".webp");
    // cwebp reads PNG and JPEG itself; a picture wider than 2560 is scaled by it to the same width.
    std::vector<std::string> argv = {"cwebp", "-quiet", "-lossless", "-m", "6", "-metadata", "none"};
    // A height of 0 tells cwebp to keep the proportions: 5000 × 3000 becomes 2560 × 1536.
    if (wide) argv.insert(argv.end(), {"-resize", "2560", "0"});
    argv.insert(argv.end(), {in.string(), "-o", out.string()});
    for (auto _ : state) {
        if (process::run(argv).status != 0) state.SkipWithError("cwebp failed or is missing");
    }
    // file_size would throw if there were no output file, so the counter falls back to 0.
    state.counters["stored_kB"] = fs::exists(out) ? fs::file_size(out) / 1024.0 : 0;
    state.counters["peak_MiB"] = peak_mib(argv);
}

void Screenshot1920(benchmark::State& state) { store(state, shot_png(), "shot.png"); }
void Screenshot1920Cwebp(benchmark::State& state) { reference(state, shot_png(), "shot.png"); }
void Photo5000(benchmark::State& state) { store(state, photo_jpeg(), "photo.jpg"); }
void Photo5000Cwebp(benchmark::State& state) { reference(state, photo_jpeg(), "photo.jpg", true); }

// A project on disk for the server scenarios.
fs::path project_with_images(int images) {
    const fs::path root = scratch() / ("project-" + std::to_string(images));
    if (!fs::exists(root)) {
        project::Project::create(root, "Бенчмарк");
        const std::string png = pic::png(640, 360);
        for (int i = 0; i < images; ++i) {
            char name[32];
            // Ten hexadecimal digits give each index its own name: 255 becomes 00000000ff.png.
            std::snprintf(name, sizeof name, "%010x.png", i);
            files::write_atomic(root / "source" / "img" / name, png);
        }
    }
    return fs::canonical(root);
}

// Page saves of one window (every 50 ms) while another uploads 20 screenshots one after another.
void SavesWhileUploading(benchmark::State& state) {
    const fs::path root = project_with_images(0);
    const std::string document = project::Project::load(root).documents().front().id;
    // Port 0 lets the system pick a free port, so the real number is read back from the server.
    // serve() occupies its own thread until stop() is called below.
    auto server = std::make_unique<editor::Server>(0, editor::editor_routes());
    const int port = server->port();
    std::thread serving([&] { server->serve(); });
    // Called from both threads at once: it only reads what it captures and works on its own copy
    // of the body. Content-Length counts the bytes of the UTF-8 text, not its characters.
    const auto post = [&](const std::string& path, Json body) {
        body["_project"] = root.string();
        body["_document"] = document;
        const std::string text = body.dump();
        return editor::test::round_trip(port, editor::test::request_bytes(
                                                  "POST", path,
                                                  {{"Host", editor::test::own_host(port)},
                                                   {"Origin", editor::test::own_origin(port)},
                                                   {"Content-Length", std::to_string(text.size())}},
                                                  text),
                                        false, std::chrono::seconds(120));
    };
    std::vector<std::string> uploads;
    // The heights run from 1080 to 1099, so no two uploads are the same picture. They are encoded
    // before timing starts.
    for (int i = 0; i < 20; ++i) uploads.push_back("data:image/png;base64," + pic::base64(screenshot(1920, 1080 + i)));
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<double> waits;
        double upload_ms = 0;
        std::thread uploader([&] {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& data : uploads) post("/api/image/upload", {{"data", data}});
            upload_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            // Set last, after upload_ms is written; the main thread reads upload_ms only after the
            // join.
            done = true;
        });
        int n = 0;
        while (!done) {
            const Json save = {{"section", "start"}, {"slug", "about"}, {"markdown", "---\ntitle: О продукте\n---\n\nПравка " + std::to_string(++n) + "\n"}};
            const auto start = std::chrono::steady_clock::now();
            post("/api/page/save", save);
            // The pause is not part of the measured wait, and it is added to it: a save of 20 ms
            // puts the next one about 70 ms after the start of this one.
            waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        uploader.join();
        std::sort(waits.begin(), waits.end());
        state.counters["saves"] = static_cast<double>(waits.size());
        state.counters["save_median_ms"] = waits[waits.size() / 2];
        state.counters["save_max_ms"] = waits.back();
        state.counters["upload_each_ms"] = upload_ms / 20;
    }
    // stop() has to come before join(), which waits for serve() to return.
    server->stop();
    serving.join();
}

void ImageListing2000(benchmark::State& state) {
    const fs::path root = project_with_images(2000);
    // The scope stays open for the whole loop, since image_listing() is given no project of its
    // own.
    workspace::Scope scope(root.string(), "");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(editor::image_listing());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

}  // namespace

BENCHMARK(Screenshot1920)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Screenshot1920Cwebp)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Photo5000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Photo5000Cwebp)->Unit(benchmark::kMillisecond)->Iterations(2);
// One iteration is the whole scenario of 20 uploads, and its counters describe that single pass.
BENCHMARK(SavesWhileUploading)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ImageListing2000)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    // Comes before the --store branch because the child process converts a picture too.
    site::assets::init_image_library("media_bench");
    self_path = fs::canonical("/proc/self/exe").string();
    // The child of a peak-memory measurement: store one picture and stop.
    if (argc == 3 && std::string(argv[1]) == "--store") {
        editor::media::prepare_image(files::read(argv[2]), "");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch(), ec);
}
