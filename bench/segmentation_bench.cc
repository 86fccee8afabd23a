// Segmentation benchmark over 1280x720 frames of a real photo shifted from frame to frame, with the
// real person-segmentation model: the model's raw inference, the frame conversions (against a plain
// resize of the same sizes), the NN-only engine, the combined engine (caller thread at camera pace,
// and its worker), the NN-only engine of every back-end, the face-detection engine against one raw
// detector inference plus conversion, and a plain frame copy as the floor. Each figure is printed
// with its raw counterpart measured in the same run (the combined engine's caller thread against its
// raw parts measured alone: colour conversion and resize to the flow size, OpenCV's DIS flow at that
// size, a mask warp by that flow, the mask resized back). Prints per-frame milliseconds and frames
// per second, then the ratios.
//
//   segmentation_bench [frames] [section...]   sections: raw conversion nnonly combined backends face

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "segmentation/impl/c_interface/zirpa_frame_helpers.h"
#include "segmentation/impl/converters/mce_frame_converter.h"
#include "segmentation/impl/onnxruntime/onnxrt_segmentation.h"
#include "segmentation/impl/winml.h"
#include "zirpa/zirpa.h"

namespace {

using Clock = std::chrono::steady_clock;

const cv::Size kFrame(1280, 720);
const char* kModel = "selfie_segmentation_256x256_raw255.onnx";
constexpr int kIntraThreads = 2;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double mean = 0, median = 0, p95 = 0;
};

Stats Summarise(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  s.mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  return s;
}

void Row(const char* name, const char* threads, const Stats& s, const char* note = "") {
  std::printf("%-44s %-8s %8.2f %8.2f %8.2f %9.1f  %s\n", name, threads, s.mean, s.median, s.p95,
              s.mean > 0 ? 1000.0 / s.mean : 0.0, note);
}

cv::Mat Rgb(const std::string& name) {
  cv::Mat bgr = cv::imread(std::string(ORVIK_TESTDATA_DIR) + "/" + name, cv::IMREAD_COLOR);
  if (bgr.empty()) throw std::runtime_error("cannot read " + name);
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The person photo at 720x720 over a textured background, shifted 2 pixels per frame (back and
// forth).
std::vector<cv::Mat> MakeFrames(int count) {
  cv::Mat person, background;
  cv::resize(Rgb("astronaut.png"), person, cv::Size(720, 720));
  cv::resize(Rgb("coffee.png"), background, kFrame);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    const int period = 2 * 280;
    const int phase = (2 * i) % period;
    const int x = 100 + (phase < 280 ? phase : period - phase);
    cv::Mat frame = background.clone();
    person.copyTo(frame(cv::Rect(x, 0, 720, 720)));
    frames.push_back(frame);
  }
  return frames;
}

// The person photo stretched over the whole 1280x720 frame (the face as large as the detector's
// model expects it), shifted 2 pixels per frame (back and forth).
std::vector<cv::Mat> MakeFaceFrames(int count) {
  cv::Mat photo;
  cv::resize(Rgb("astronaut.png"), photo, kFrame);
  std::vector<cv::Mat> frames;
  for (int i = 0; i < count; ++i) {
    const int period = 2 * 40;
    const int phase = (2 * i) % period;
    const int dx = phase < 40 ? phase : period - phase;
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
    cv::Mat frame;
    cv::warpAffine(photo, frame, shift, kFrame, cv::INTER_NEAREST, cv::BORDER_REPLICATE);
    frames.push_back(frame);
  }
  return frames;
}

// The NN-only engine of one back-end on the same network (the raw-input form each back-end reads).
std::string BackendJson(const std::string& impl) {
  return R"({"vessik": {"mce_config": {"engine_mode": "nn_only",
    "nn_segmentation": {"nn_segmentation_impl": {)" + impl + R"(}, "size": {"width": 256, "height": 256}},
    "frame_converter_config": {"mask_value": 255}}}})";
}

std::string EngineJson(const std::string& mode, int intra, const std::string& ofSize) {
  return R"({"vessik": {"mce_config": {"engine_mode": ")" + mode + R"(",
    "nn_segmentation": {"nn_segmentation_impl": {"onnxrt": {"inter_threads": 1, "intra_threads": )" +
         std::to_string(intra) + R"(, "model_source": {"onnx_model": {"model_path":
        "${VESSIK_MODELS_ROOT_PATH}/)" + kModel + R"("}}}}, "size": {"width": 256, "height": 256}},
    "frame_converter_config": {"mask_value": 255},
    "combined_engine_config": {"optflow_config": {"size": )" + ofSize + R"(}}}}})";
}

zirpa_mce_engine* CreateEngine(const std::string& json) {
  zirpa_mce_config_source_context context;
  std::memset(&context, 0, sizeof(context));
  const std::string root = ORVIK_MODELS_DIR;
  context.models_root_dir = root.c_str();
  zirpa_mce_engine* engine = nullptr;
  if (zirpa_mce_engine_create_from_json_string(json.data(), json.size(), &context, &engine) != 0) {
    throw std::runtime_error("engine creation failed");
  }
  return engine;
}

// Runs every frame through the engine; with pace, frames arrive at 30 per second as from a camera.
std::vector<double> RunEngine(zirpa_mce_engine* engine, const std::vector<cv::Mat>& frames, bool pace, int& written) {
  cv::Mat mask(kFrame, CV_8UC1, cv::Scalar(0));
  std::vector<double> times;
  written = 0;
  auto next = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    if (pace) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(33333);
    }
    const zirpa_frame_span f = zirpa::MatToFrameSpan(frames[i]), m = zirpa::MatToFrameSpan(mask);
    bool flag = false;
    const auto t0 = Clock::now();
    if (!zirpa_mce_engine_next_frame_ext_mem(engine, &f, nullptr, &m, &flag)) throw std::runtime_error("frame failed");
    times.push_back(Ms(Clock::now() - t0));
    written += flag;
  }
  return times;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
  const std::set<std::string> sections(argv + std::min(argc, 2), argv + argc);
  auto want = [&](const char* section) { return sections.empty() || sections.count(section) > 0; };
  // OpenCV's own worker threads stay off, so the thread counts below are all the threads in use.
  cv::setNumThreads(1);
  zirpa_log_config log;
  zirpa_create_default_logger_config(&log);
  log.console_level = ZIRPA_LOG_LEVEL_WARN;
  zirpa_setup_logger(&log);
  const std::vector<cv::Mat> frames = MakeFrames(count);
  const int warm = 10;

  std::printf("segmentation benchmark: %d frames of %dx%d RGB, model %s, %u hardware threads, OpenCV threads %d\n",
              count, kFrame.width, kFrame.height, kModel, std::thread::hardware_concurrency(), cv::getNumThreads());
  std::printf("threads: the caller's thread plus ONNX Runtime's intra-op threads (the caller counts as one of them)\n"
              "for the NN-only engine; the caller plus one worker running the network (1 intra-op thread) for the\n"
              "combined engine\n\n");
  std::printf("%-44s %-8s %8s %8s %8s %9s\n", "what", "threads", "mean ms", "median", "p95", "fps");

  {  // the floor: one copy of the frame
    cv::Mat dst(kFrame, CV_8UC3);
    std::vector<double> t;
    for (const auto& f : frames) {
      const auto t0 = Clock::now();
      f.copyTo(dst);
      t.push_back(Ms(Clock::now() - t0));
    }
    Row("frame copy (floor)", "1", Summarise(t));
  }

  zirpa::FrameConverterParams p;
  p.traits = {ZIRPA_COLOR_SPACE_RGB, 256, 256, 0.5f, 0};
  p.ofSize = cv::Size(0, 0);
  p.framesColorSpace = ZIRPA_COLOR_SPACE_RGB;
  p.maskValue = 255;
  p.bottomAlphaThreshold = 0.3f;
  p.upperAlphaThreshold = 0.6f;
  double rawMean = 0, conversionMean = 0;
  for (int intra : {1, kIntraThreads}) {
    if (!want("raw") && !want("nnonly")) break;  // the model's raw inference on a prepared input
    auto model = std::make_shared<zirpa::OnnxRtModel>(std::string(ORVIK_MODELS_DIR) + "/" + kModel);
    zirpa::OnnxRtSegmentation seg(model, 1, intra);
    zirpa::MCEFullFrameConverter converter(p);
    const cv::Mat input = converter.ToNNInput(frames[0], 0);
    for (int i = 0; i < warm; ++i) seg.Segment(input, cv::Mat());
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      seg.Segment(input, cv::Mat());
      t.push_back(Ms(Clock::now() - t0));
    }
    const Stats s = Summarise(t);
    if (intra == kIntraThreads) rawMean = s.mean;
    Row(intra == 1 ? "raw inference 256x256" : "raw inference 256x256 ", std::to_string(intra).c_str(), s);
  }
  if (want("conversion")) {  // conversions of one frame: network input, and the network's mask back to the frame
    zirpa::MCEFullFrameConverter converter(p);
    auto model = std::make_shared<zirpa::OnnxRtModel>(std::string(ORVIK_MODELS_DIR) + "/" + kModel);
    zirpa::OnnxRtSegmentation seg(model, 1, 1);
    zirpa::Predictions pred = seg.Segment(converter.ToNNInput(frames[0], 0), cv::Mat());
    pred.mask = pred.mask.clone();
    cv::Mat bin = converter.BinarizePredictions(pred, 0).clone();
    zirpa::ContourRecord record{bin, zirpa::ExtractContours(bin, true)};
    cv::Mat out(kFrame, CV_8UC1);
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      converter.ToNNInput(frames[i], static_cast<uint64_t>(i) + 1);
      out.setTo(0);
      converter.PredictionsToFrameMaskInto(pred, record, kFrame, static_cast<uint64_t>(i) + 1, out);
      t.push_back(Ms(Clock::now() - t0));
    }
    const Stats s = Summarise(t);
    conversionMean = s.mean;
    Row("conversion (frame to input, mask to frame)", "1", s);
  }

  double nnOnlyMean = 0;
  if (want("nnonly") || want("combined")) {
    zirpa_mce_engine* engine = CreateEngine(EngineJson("nn_only", kIntraThreads, R"({"width": 0, "height": 0})"));
    int written = 0;
    RunEngine(engine, std::vector<cv::Mat>(frames.begin(), frames.begin() + warm), false, written);
    const Stats s = Summarise(RunEngine(engine, frames, false, written));
    nnOnlyMean = s.mean;
    char note[64];
    std::snprintf(note, sizeof(note), "masks %d/%d", written, count);
    Row("NN-only engine", "2", s, note);
    zirpa_mce_engine_destroy(engine);
  }

  // The combined engine at camera pace; its worker's lines come from the performance logger.
  std::ostringstream perfLines;
  auto perf = zirpa::GetVessikPerfLogger();
  perf->sinks().push_back(std::make_shared<spdlog::sinks::ostream_sink_mt>(perfLines));
  perf->set_level(spdlog::level::info);
  double combinedMean = 0;
  for (const char* ofSize : {R"({"width": 384, "height": 216})", R"({"width": 0, "height": 0})"}) {
    if (!want("combined")) break;
    perfLines.str("");
    zirpa_mce_engine* engine = CreateEngine(EngineJson("combined", 1, ofSize));
    int written = 0;
    const Stats s = Summarise(RunEngine(engine, frames, true, written));
    zirpa_mce_engine_destroy(engine);
    const std::string flow = std::strstr(ofSize, "384") ? "flow 384x216" : "flow 1280x720";
    if (combinedMean == 0) combinedMean = s.mean;
    char note[64];
    std::snprintf(note, sizeof(note), "masks %d/%d at 30 fps", written, count);
    Row(("combined engine, caller thread, " + flow).c_str(), "1", s, note);

    const std::regex line(R"(Catch up durations - NN: (\d+) \[ms\], OF \(for (\d+) frames\): (\d+) \[ms\])");
    const std::string text = perfLines.str();
    std::vector<double> nn, of;
    double framesCaught = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
      nn.push_back(std::stod((*it)[1]));
      framesCaught += std::stod((*it)[2]);
      of.push_back(std::stod((*it)[3]));
    }
    char workerNote[96];
    std::snprintf(workerNote, sizeof(workerNote), "%zu updates, %.1f frames caught up each, NN %.1f ms",
                  nn.size(), nn.empty() ? 0.0 : framesCaught / static_cast<double>(nn.size()),
                  Summarise(nn).mean);
    std::vector<double> total;
    for (size_t i = 0; i < nn.size(); ++i) total.push_back(nn[i] + of[i]);
    Row(("combined engine, worker per update, " + flow).c_str(), "1", Summarise(total), workerNote);
  }
  perf->sinks().pop_back();

  // The raw parts of the combined engine's caller thread at the flow size, each alone: colour
  // conversion and resize of the frame, DIS flow against the previous frame, the 8-bit mask warped by
  // that flow, and the mask resized back to the frame.
  double callerRawMean = 0;
  if (want("combined")) {
    const cv::Size of(384, 216);
    cv::Mat small, grey, previous, flow, warped, back(kFrame, CV_8UC1);
    cv::Mat mask(of, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(192, 130), cv::Size(70, 100), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    cv::Mat mapX(of, CV_32FC1), mapY(of, CV_32FC1), grid(of, CV_32FC2);
    for (int y = 0; y < of.height; ++y) {
      for (int x = 0; x < of.width; ++x) grid.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(x), static_cast<float>(y));
    }
    cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
    std::vector<double> tConvert, tFlow, tWarp, tBack;
    for (int i = 0; i < count; ++i) {
      auto t0 = Clock::now();
      cv::resize(frames[i], small, of, 0, 0, cv::INTER_LINEAR);
      cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
      auto t1 = Clock::now();
      if (previous.empty()) previous = grey.clone();
      dis->calc(previous, grey, flow);
      auto t2 = Clock::now();
      cv::Mat map = grid + flow;
      cv::remap(mask, warped, map, cv::noArray(), cv::INTER_NEAREST, cv::BORDER_CONSTANT);
      auto t3 = Clock::now();
      cv::resize(warped, back, kFrame, 0, 0, cv::INTER_LINEAR);
      auto t4 = Clock::now();
      grey.copyTo(previous);
      tConvert.push_back(Ms(t1 - t0));
      tFlow.push_back(Ms(t2 - t1));
      tWarp.push_back(Ms(t3 - t2));
      tBack.push_back(Ms(t4 - t3));
    }
    const Stats c = Summarise(tConvert), f = Summarise(tFlow), w = Summarise(tWarp), b = Summarise(tBack);
    Row("  raw: resize + RGB to GRAY to 384x216", "1", c);
    Row("  raw: DIS flow (ultrafast) 384x216", "1", f);
    Row("  raw: mask warp by the flow 384x216", "1", w);
    Row("  raw: mask resize 384x216 to 1280x720", "1", b);
    callerRawMean = c.mean + f.mean + w.mean + b.mean;
    Stats sum;
    sum.mean = callerRawMean;
    Row("  raw parts of the caller thread, sum", "1", sum);
  }

  // The conversion stage against a plain resize of the same sizes (frame to 256x256, mask back).
  double plainResizeMean = 0;
  if (want("conversion")) {
    cv::Mat small(256, 256, CV_8UC3), mask256(256, 256, CV_32FC1, cv::Scalar(0.5)), big(kFrame, CV_32FC1);
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      cv::resize(frames[i], small, small.size(), 0, 0, cv::INTER_LINEAR);
      cv::resize(mask256, big, kFrame, 0, 0, cv::INTER_LINEAR);
      t.push_back(Ms(Clock::now() - t0));
    }
    const Stats st = Summarise(t);
    plainResizeMean = st.mean;
    Row("plain resize, same sizes", "1", st);
  }

  // Every back-end's NN-only engine on the same network, one intra-op thread each.
  const std::string raw = std::string("\"model_source\": {\"onnx_model\": {\"model_path\": \"") + ORVIK_MODELS_DIR +
                          "/" + kModel + "\"}}";
  const std::string nhwc = std::string("\"model_source\": {\"onnx_model\": {\"model_path\": \"") +
                           ORVIK_PREPARED_MODELS_DIR + "/selfie_segmentation_256x256_nhwc_raw255.onnx\"}}";
  struct Backend {
    const char* name;
    std::string impl;
    double mean = 0;
  } backends[] = {
      {"NN-only engine, ONNX Runtime", R"("onnxrt": {"intra_threads": 1, )" + raw + "}"},
      {"NN-only engine, Windows ML (stand-in)", R"("winml": {"device_type": "cpu", "intra_op_num_threads": 1, )" + raw + "}"},
      {"NN-only engine, OpenVINO (stand-in)", R"("openvino": {"device_name": "CPU", "threads": 1, )" + nhwc + "}"},
  };
  for (auto& b : backends) {
    if (!want("backends")) break;
    zirpa_mce_engine* engine = CreateEngine(BackendJson(b.impl));
    int written = 0;
    RunEngine(engine, std::vector<cv::Mat>(frames.begin(), frames.begin() + warm), false, written);
    const Stats st = Summarise(RunEngine(engine, frames, false, written));
    b.mean = st.mean;
    Row(b.name, "1", st);
    zirpa_mce_engine_destroy(engine);
  }

  // Face detection per 1280x720 frame: the engine (tracking, the detector on its worker now and then)
  // against one raw detector inference plus its frame conversion.
  double faceEngineMean = 0, faceRawMean = 0;
  if (want("face")) {
    const std::vector<cv::Mat> faceFrames = MakeFaceFrames(count + warm);
    const std::string model = std::string(ORVIK_PREPARED_MODELS_DIR) + "/blazeface_front_128x128_decoded.onnx";
    auto detector = zirpa::CreateWinMLFaceDetector(zirpa::MakeWinmlModel(std::filesystem::path(model)),
                                                   ZIRPA_DEVICE_TYPE_CPU);
    cv::Mat input(128, 128, CV_8UC3), tracker(300, 300, CV_8UC1), grey;
    for (int i = 0; i < warm; ++i) detector->Detect(input);
    std::vector<double> t;
    for (int i = 0; i < count; ++i) {
      const auto t0 = Clock::now();
      cv::resize(faceFrames[i], input, input.size(), 0, 0, cv::INTER_LINEAR);
      detector->Detect(input);
      cv::resize(faceFrames[i], grey, tracker.size(), 0, 0, cv::INTER_LINEAR);
      cv::cvtColor(grey, tracker, cv::COLOR_RGB2GRAY);
      t.push_back(Ms(Clock::now() - t0));
    }
    const Stats raw = Summarise(t);
    faceRawMean = raw.mean;
    Row("raw BlazeFace inference + conversion", "1", raw);

    zirpa_fde_engine_config config = zirpa_fde_create_default_config();
    zirpa_fde_configure_winml_detection(&config.nn_detection, model.c_str(), 128, 128, ZIRPA_COLOR_SPACE_RGB);
    zirpa_fde_engine* engine = nullptr;
    if (zirpa_fde_engine_create(&config, &engine) != 0) throw std::runtime_error("face engine creation failed");
    std::vector<double> e;
    int found = 0;
    for (int i = 0; i < count + warm; ++i) {
      const zirpa_frame_span f = zirpa::MatToFrameSpan(faceFrames[static_cast<size_t>(i)]);
      const auto t0 = Clock::now();
      const zirpa_fde_result r = zirpa_fde_engine_next_frame(engine, &f);
      if (i >= warm) {
        e.push_back(Ms(Clock::now() - t0));
        found += r.width > 0;
      }
    }
    zirpa_fde_engine_destroy(engine);
    const Stats st = Summarise(e);
    faceEngineMean = st.mean;
    char note[64];
    std::snprintf(note, sizeof(note), "face on %d/%d frames", found, count);
    Row("face-detection engine per frame", "1+1", st, note);
  }

  std::printf("\nNN-only engine / (raw inference + conversion): %.2f (aim at most 1.3)\n",
              Ratio(nnOnlyMean, rawMean + conversionMean));
  std::printf("combined caller thread / NN-only engine:        %.2f (aim at most 0.25)\n", Ratio(combinedMean, nnOnlyMean));
  std::printf("combined caller thread / its raw parts:         %.2f (aim at most 1.3)\n",
              Ratio(combinedMean, callerRawMean));
  std::printf("conversion / plain resize:                      %.2f (aim at most 1.3)\n",
              Ratio(conversionMean, plainResizeMean));
  for (const auto& b : backends) {
    std::printf("%-40s / ONNX Runtime: %.2f (aim at most 1.3)\n", b.name, Ratio(b.mean, backends[0].mean));
  }
  std::printf("face engine / (raw inference + conversion):     %.2f (aim at most 1.3)\n", Ratio(faceEngineMean, faceRawMean));
  zirpa_remove_logger();
  return 0;
}
