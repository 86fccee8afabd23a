/*
 * Checks how a model source and a back-end together identify a model, and who owns the handles
 * made from them. The source tests fill structs through the zirpa_configure functions and pass
 * them to Equal and Hash, the handle tests create and destroy handles directly, and the registry
 * tests use the same sources to see when a model is shared. Most registry tests judge by counting
 * log lines, so their LogCapture is declared before the registry and outlives it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "segmentation/impl/instantiated_model_registry.h"
#include "segmentation/impl/nn_model.h"
#include "segmentation/tests/log_capture.h"
#include "zirpa/zirpa_nn_model.h"

namespace {

using zirpa::testing::LogCapture;

// Value-initialises the struct, so whatever fields it has besides the back-end don't hold stack
// garbage when it reaches the library.
zirpa_nn_model_backend_info Backend(zirpa_nn_model_backend backend) {
  zirpa_nn_model_backend_info info{};
  info.backend = backend;
  return info;
}

// The library takes the back-end as a pointer to int32_t, hence the copy into a local of exactly
// that type instead of a cast of the enum's address.
uint64_t Hash(const zirpa_nn_model_source& source, zirpa_nn_model_backend backend) {
  const int32_t value = static_cast<int32_t>(backend);
  return zirpa_compute_nn_model_source_hash(&source, &value);
}

// The infos are named locals because the comparison takes their addresses. Each source is paired
// with its own back-end, so one call can vary the back-end while the source stays the same.
bool Equal(const zirpa_nn_model_source& a, zirpa_nn_model_backend a_backend, const zirpa_nn_model_source& b,
           zirpa_nn_model_backend b_backend) {
  const auto ab = Backend(a_backend);
  const auto bb = Backend(b_backend);
  return zirpa_compare_nn_model_sources(&a, &ab, &b, &bb);
}

TEST(ModelSource, ConfigureFillsEveryByte) {
  zirpa_nn_model_source source;
  // Poisons the struct first: a byte that the configure call leaves unwritten stays 0xab and fails
  // the loops below, where a zeroed struct would hide it.
  std::memset(&source, 0xab, sizeof(source));
  zirpa_configure_onnx_file_model_source("a.onnx", &source);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_ONNX_FILE, source.kind);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&source);
  // The two loops skip bytes 0 to 3 and 8 to 15, which fits a 4-byte kind and an 8-byte path
  // pointer on a 64-bit target. The gap between them and the whole tail have to be zero.
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(0, bytes[i]) << i;
  for (size_t i = 16; i < sizeof(source); ++i) EXPECT_EQ(0, bytes[i]) << i;

  // A null config is accepted and stands for defaults: all compute units and no low-precision
  // accumulation.
  zirpa_configure_coreml_file_model_source("m.mlmodel", nullptr, &source);
  EXPECT_EQ(ZIRPA_NN_MODEL_SOURCE_COREML_FILE, source.kind);
  EXPECT_EQ(ZIRPA_COMPUTE_UNITS_ALL, source.coreml_file.config.compute_units);
  EXPECT_FALSE(source.coreml_file.config.allow_low_precision_accumulation_on_gpu);
  const zirpa_coreml_model_config gpu{ZIRPA_COMPUTE_UNITS_CPU_AND_GPU, true};
  // Configures the same struct again, so both values left by the null config have to be replaced.
  zirpa_configure_coreml_file_model_source("m.mlmodel", &gpu, &source);
  EXPECT_EQ(ZIRPA_COMPUTE_UNITS_CPU_AND_GPU, source.coreml_file.config.compute_units);
  EXPECT_TRUE(source.coreml_file.config.allow_low_precision_accumulation_on_gpu);
}

TEST(ModelSource, CompareAndHashByKind) {
  // Two strings are used because a compiler may merge equal literals, and a comparison by address
  // would then pass as well.
  std::string path_a = "models/seg.onnx";
  std::string path_b = "models/seg.onnx";  // equal text at another address
  zirpa_nn_model_source a, b, other;
  zirpa_configure_onnx_file_model_source(path_a.c_str(), &a);
  zirpa_configure_onnx_file_model_source(path_b.c_str(), &b);
  zirpa_configure_onnx_file_model_source("models/other.onnx", &other);
  EXPECT_TRUE(Equal(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT, b, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
  EXPECT_EQ(Hash(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT), Hash(b, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
  EXPECT_FALSE(Equal(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT, other, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
  // Same path, another back-end.
  EXPECT_FALSE(Equal(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT, b, ZIRPA_NN_MODEL_BACKEND_WINML));
  // The back-end takes part in the hash too, not just in the comparison above.
  EXPECT_NE(Hash(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT), Hash(a, ZIRPA_NN_MODEL_BACKEND_WINML));

  const std::string bytes_a = "0123456789";
  const std::string bytes_b = "0123456789";
  // Same length as the other two and different in the last byte alone, so a check of the size or
  // of a prefix would not tell it apart.
  const std::string bytes_c = "0123456780";
  zirpa_nn_model_source ma, mb, mc;
  zirpa_configure_onnx_in_memory_model_source(bytes_a.data(), bytes_a.size(), &ma);
  zirpa_configure_onnx_in_memory_model_source(bytes_b.data(), bytes_b.size(), &mb);
  zirpa_configure_onnx_in_memory_model_source(bytes_c.data(), bytes_c.size(), &mc);
  EXPECT_TRUE(Equal(ma, ZIRPA_NN_MODEL_BACKEND_WINML, mb, ZIRPA_NN_MODEL_BACKEND_WINML));
  EXPECT_EQ(Hash(ma, ZIRPA_NN_MODEL_BACKEND_WINML), Hash(mb, ZIRPA_NN_MODEL_BACKEND_WINML));
  EXPECT_FALSE(Equal(ma, ZIRPA_NN_MODEL_BACKEND_WINML, mc, ZIRPA_NN_MODEL_BACKEND_WINML));

  // A file source and a memory source never match.
  EXPECT_FALSE(Equal(a, ZIRPA_NN_MODEL_BACKEND_WINML, ma, ZIRPA_NN_MODEL_BACKEND_WINML));

  zirpa_nn_model_source ta, tb;
  // Model bytes and both sizes agree in the two sources; the configs differ in their second
  // character, so the config's content must be compared as well.
  zirpa_configure_tensorflow_in_memory_model_source("m", 1, "c1", 2, &ta);
  zirpa_configure_tensorflow_in_memory_model_source("m", 1, "c2", 2, &tb);
  EXPECT_FALSE(Equal(ta, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN, tb, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN));

  zirpa_nn_model_source ca, cb;
  const zirpa_coreml_model_config cpu{ZIRPA_COMPUTE_UNITS_CPU_ONLY, false};
  zirpa_configure_coreml_file_model_source("m.mlmodel", nullptr, &ca);
  zirpa_configure_coreml_file_model_source("m.mlmodel", &cpu, &cb);
  // The path is the same, but the null config means all compute units while the other asks for the
  // CPU only, so the resolved settings count.
  EXPECT_FALSE(Equal(ca, ZIRPA_NN_MODEL_BACKEND_COREML, cb, ZIRPA_NN_MODEL_BACKEND_COREML));
  EXPECT_TRUE(Equal(ca, ZIRPA_NN_MODEL_BACKEND_COREML, ca, ZIRPA_NN_MODEL_BACKEND_COREML));
  // A constant 0 is still a valid hash, since equal sources get equal hashes; telling CoreML
  // sources apart is then left to the comparison.
  EXPECT_EQ(0u, Hash(ca, ZIRPA_NN_MODEL_BACKEND_COREML));
}

// Both sources wrap the very same model and still compare unequal, so a lookup by comparison can't
// match one with another. The shared hash of 0 does no harm, as unequal keys may collide.
TEST(ModelSource, InstantiatedSourcesAreNeverEqualAndHashToZero) {
  zirpa_nn_model model;
  zirpa_nn_model_source a, b;
  zirpa_configure_instantiated_model_source(&model, &a);
  zirpa_configure_instantiated_model_source(&model, &b);
  EXPECT_FALSE(Equal(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT, b, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
  EXPECT_EQ(0u, Hash(a, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
}

TEST(ModelSource, NullTensorflowConfigPathIsAValueOfItsOwn) {
  zirpa_nn_model_source none_a, none_b, with;
  zirpa_configure_tensorflow_file_model_source("m.pb", nullptr, &none_a);
  zirpa_configure_tensorflow_file_model_source("m.pb", nullptr, &none_b);
  zirpa_configure_tensorflow_file_model_source("m.pb", "m.pbtxt", &with);
  EXPECT_TRUE(Equal(none_a, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN, none_b, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN));
  EXPECT_EQ(Hash(none_a, ZIRPA_NN_MODEL_BACKEND_WINML), Hash(none_b, ZIRPA_NN_MODEL_BACKEND_WINML));
  EXPECT_FALSE(Equal(none_a, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN, with, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN));
  // Repeats the check with the null on the other side, since a comparison that looks for null in
  // just one argument would pass the line above.
  EXPECT_FALSE(Equal(with, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN, none_a, ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN));
  EXPECT_NE(Hash(none_a, ZIRPA_NN_MODEL_BACKEND_WINML), Hash(with, ZIRPA_NN_MODEL_BACKEND_WINML));

  zirpa_nn_model_source null_onnx;
  zirpa_configure_onnx_file_model_source(nullptr, &null_onnx);
  // A null path must be hashed without being read as text, and the result must differ from the 0
  // that CoreML file and instantiated sources give.
  EXPECT_NE(0u, Hash(null_onnx, ZIRPA_NN_MODEL_BACKEND_ONNXRT));
}

// Just enough of a model to be constructed: the handle test looks at pointer identity and use
// count and never runs it.
class FakeModel : public zirpa::NNModel {
 public:
  std::optional<uint8_t> Hint() const override { return std::nullopt; }
};

TEST(ModelHandle, InstantiatedSourceSharesTheModelOfItsHandle) {
  zirpa_nn_model owner;
  owner.model = std::make_shared<FakeModel>();
  zirpa_nn_model_source source;
  zirpa_configure_instantiated_model_source(&owner, &source);
  const auto backend = Backend(ZIRPA_NN_MODEL_BACKEND_ONNXRT);
  zirpa_nn_model* handle = nullptr;
  ASSERT_EQ(0, zirpa_create_nn_model(&source, &backend, &handle));
  ASSERT_NE(nullptr, handle);
  EXPECT_EQ(owner.model, handle->model);
  // One reference belongs to the owner and one to the new handle. Destroying the handle takes the
  // count from 2 back to 1, so the model lives on with its owner.
  EXPECT_EQ(2, owner.model.use_count());
  EXPECT_EQ(0, zirpa_destroy_nn_model(handle));
  EXPECT_EQ(1, owner.model.use_count());

  zirpa_configure_instantiated_model_source(nullptr, &source);
  ASSERT_EQ(0, zirpa_create_nn_model(&source, &backend, &handle));
  EXPECT_EQ(nullptr, handle->model);  // the handle is written even when nothing was made
  // A handle without a model still has to be destroyed by the caller.
  zirpa_destroy_nn_model(handle);
}

TEST(ModelHandle, DestroyingNullLogsAndSucceeds) {
  LogCapture capture;
  EXPECT_EQ(0, zirpa_destroy_nn_model(nullptr));
  const auto lines = capture.Matching("Destroying NN model");
  // Must be an ASSERT, because lines[0] is read next and an empty result would be indexed out of
  // range.
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(ZIRPA_LOG_LEVEL_INFO, lines[0].level);
  EXPECT_THAT(lines[0].text, ::testing::HasSubstr("[zirpa_nn_model:"));
}

class CountingLoads {
 public:
  // Counts the models the registry asks for by watching its log line.
  static size_t Added(const LogCapture& capture) {
    // The text has to match the registry's own message, so a change of wording there must be
    // repeated here.
    return capture.Matching("Adding a new model instance to the registry").size();
  }
};

// Real model files: the registry loads what it registers (ONNX Runtime is the back-end built in).
const std::string kModelA = std::string(ORVIK_MODELS_DIR) + "/selfie_segmentation_256x256_raw255.onnx";
// A second file, which gives the tests two different sources under one back-end.
const std::string kModelB = std::string(ORVIK_MODELS_DIR) + "/selfie_segmentation_landscape_144x256_raw255.onnx";

TEST(Registry, SharesOneModelPerSourceAndBackEnd) {
  LogCapture capture;
  zirpa::InternalInstantiatedModelRegistry registry;
  std::string path_a = kModelA;
  std::string path_b = kModelA;
  zirpa_nn_model_source a, b;
  zirpa_configure_onnx_file_model_source(path_a.c_str(), &a);
  zirpa_configure_onnx_file_model_source(path_b.c_str(), &b);
  const auto onnxrt = Backend(ZIRPA_NN_MODEL_BACKEND_ONNXRT);
  const auto winml = Backend(ZIRPA_NN_MODEL_BACKEND_WINML);
  zirpa_nn_model* first = registry.RegisterModelInstance(&a, &onnxrt);
  zirpa_nn_model* second = registry.RegisterModelInstance(&b, &onnxrt);
  zirpa_nn_model* other_backend = registry.RegisterModelInstance(&a, &winml);
  // Without this check two failed registrations would both return null and pass as one shared
  // model.
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other_backend);
  // Three registrations, two additions: the model file under ONNX Runtime once, although asked for
  // through two string buffers, and the same file under WinML once.
  EXPECT_EQ(2u, CountingLoads::Added(capture));
}

TEST(Registry, OpenCVDnnModelsAreNeverShared) {
  LogCapture capture;
  zirpa::InternalInstantiatedModelRegistry registry;
  zirpa_nn_model_source source;
  zirpa_configure_onnx_file_model_source(kModelA.c_str(), &source);
  const auto dnn = Backend(ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN);
  // OpenCV DNN is not built in: each call tries anew (and fails), nothing is shared.
  registry.RegisterModelInstance(&source, &dnn);
  registry.RegisterModelInstance(&source, &dnn);
  // Both calls fail, so return values could not show whether the second one tried again; two
  // messages do.
  EXPECT_EQ(2u, capture.Matching("DNN ONNX model").size());
  EXPECT_EQ(0u, CountingLoads::Added(capture));
}

TEST(Registry, DestroysEveryModelItMade) {
  // Declared outside the inner scope so that it still records while the registry's destructor
  // runs.
  LogCapture capture;
  {
    zirpa::InternalInstantiatedModelRegistry registry;
    zirpa_nn_model_source source, other;
    zirpa_configure_onnx_file_model_source(kModelA.c_str(), &source);
    zirpa_configure_onnx_file_model_source(kModelB.c_str(), &other);
    const auto dnn = Backend(ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN);
    const auto onnxrt = Backend(ZIRPA_NN_MODEL_BACKEND_ONNXRT);
    registry.RegisterModelInstance(&source, &dnn);  // fails: no handle
    registry.RegisterModelInstance(&source, &onnxrt);
    registry.RegisterModelInstance(&source, &onnxrt);
    registry.RegisterModelInstance(&other, &onnxrt);
  }
  // Of the four registrations the first makes no handle, the second makes one, the third reuses it
  // and the fourth makes another for the second file, which leaves two to destroy.
  EXPECT_EQ(2u, capture.Matching("Destroying NN model").size());
}

TEST(Registry, AdapterHandsRequestsToTheCallback) {
  struct Seen {
    const zirpa_nn_model_source* source = nullptr;
    // Starts with a value other than the WinML one passed below, so a match proves that the
    // callback was given the back-end.
    zirpa_nn_model_backend backend = ZIRPA_NN_MODEL_BACKEND_OPENCV_DNN;
    zirpa_nn_model model;
  } seen;
  // Captures nothing, which lets it convert to a plain function pointer; its state arrives through
  // user_data instead.
  auto callback = [](const zirpa_nn_model_source* source, const zirpa_nn_model_backend_info* backend,
                     void* user_data) -> zirpa_nn_model* {
    auto* s = static_cast<Seen*>(user_data);
    s->source = source;
    s->backend = backend->backend;
    // Points into a stack object, so the test relies on the adapter passing the pointer on without
    // destroying it.
    return &s->model;
  };
  zirpa::InstantiatedModelRegistryAdapter adapter(callback, &seen);
  zirpa_nn_model_source source;
  zirpa_configure_onnx_file_model_source("seg.onnx", &source);
  const auto winml = Backend(ZIRPA_NN_MODEL_BACKEND_WINML);
  EXPECT_EQ(&seen.model, adapter.RegisterModelInstance(&source, &winml));
  // Compares addresses: the callback must get the caller's own source, not a copy.
  EXPECT_EQ(&source, seen.source);
  EXPECT_EQ(ZIRPA_NN_MODEL_BACKEND_WINML, seen.backend);
}

}  // namespace
