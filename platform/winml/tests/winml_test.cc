/*
 * Exercises the machine learning API from a caller's side, with small ONNX models generated in
 * memory. Models travel the full path of writer, stream, reference, load, session, binding and
 * evaluation, and the results are compared with values worked out by hand. Failure cases are
 * checked by the HRESULT they throw. The installed switch and the apartment belong to the process
 * or thread, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <thread>

#include <winml/machine_learning.h>

#include "testing/tiny_onnx.h"

// The Windows ML stand-in as its callers see it: apartments per thread, the failures' codes and
// texts, and a real evaluation.
namespace {

namespace ml = winrt::Microsoft::AI::MachineLearning;
namespace streams = winrt::Windows::Storage::Streams;

// Takes a plain function pointer, so it accepts only lambdas without captures; CodeOfLookup exists
// for those that capture. S_OK means nothing was thrown.
HRESULT CodeOf(void (*body)()) {
  try {
    body();
  } catch (const winrt::hresult_error& e) {
    return e.code();
  }
  return S_OK;
}

template <typename Body>
HRESULT CodeOfLookup(Body&& body) {
  try {
    body();
  } catch (const winrt::hresult_error& e) {
    return e.code();
  }
  return S_OK;
}

TEST(WinMLStandIn, ApartmentsBelongToTheirThread) {
  EXPECT_EQ(S_OK, winrt::init_apartment(winrt::apartment_type::single_threaded));
  EXPECT_EQ(S_FALSE, winrt::init_apartment(winrt::apartment_type::single_threaded));
  // The refused call throws and isn't counted, so two uninit calls below are enough to leave the
  // apartment.
  EXPECT_EQ(RPC_E_CHANGED_MODE, CodeOf([] { winrt::init_apartment(winrt::apartment_type::multi_threaded); }));
  EXPECT_EQ(L"Cannot change thread mode after it is set.", winrt::ErrorMessage(RPC_E_CHANGED_MODE));
  // Another thread starts without an apartment.
  std::thread([] { EXPECT_EQ(S_OK, winrt::init_apartment(winrt::apartment_type::multi_threaded)); }).join();
  winrt::uninit_apartment();
  winrt::uninit_apartment();
  // Works only because the count is back at zero; after one uninit_apartment this would still
  // throw.
  EXPECT_EQ(S_OK, winrt::init_apartment(winrt::apartment_type::multi_threaded));
  winrt::uninit_apartment();
}

TEST(WinMLStandIn, ModelsFromStreamsAndTheirFailures) {
  const std::string bytes = orvik::testing::Conv1x1Model(1, 2, 2, 1, 1, 1);
  streams::InMemoryRandomAccessStream stream;
  streams::DataWriter writer(stream);
  writer.WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  // Waiting on the future matters: the bytes reach the stream on another thread and the load below
  // reads them.
  EXPECT_EQ(bytes.size(), writer.StoreAsync().get());
  EXPECT_TRUE(writer.FlushAsync().get());
  const ml::LearningModel model =
      ml::LearningModel::LoadFromStream(streams::RandomAccessStreamReference::CreateFromStream(stream));
  ASSERT_EQ(1u, model.InputFeatures().size());
  EXPECT_EQ(L"input", model.InputFeatures()[0].Name());
  EXPECT_EQ(ml::TensorKind::Float, model.InputFeatures()[0].ElementKind());
  EXPECT_EQ((std::vector<int64_t>{1, 3, 2, 2}), model.InputFeatures()[0].Shape());

  // Evaluate: (1 + 2 + 3) per pixel; an unbound input is refused.
  ml::LearningModelSession session(model, ml::LearningModelDevice(ml::LearningModelDeviceKind::Cpu));
  // One plane per channel, four pixels each: the first pixel is made of elements 0, 4 and 8, which
  // are 1, 2 and 3 and add up to 6.
  const float input[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  ml::LearningModelBinding binding(session);
  binding.Bind(L"input", ml::TensorFloat::CreateFromArray({1, 3, 2, 2}, input, 12));
  // Matches the output's four values, so Evaluate writes the result into this tensor.
  binding.Bind(L"mask", ml::TensorFloat::Create({1, 1, 2, 2}));
  const auto result = session.Evaluate(binding, L"");
  ASSERT_TRUE(result.Succeeded());
  float out[4] = {};
  EXPECT_EQ(4u, result.Lookup(L"mask").GetAsVectorView().GetMany(0, out, 4));
  EXPECT_FLOAT_EQ(6.0f, out[3]);
  // Start 4 is just past the last of 4 values, so nothing is copied.
  EXPECT_EQ(0u, result.Lookup(L"mask").GetAsVectorView().GetMany(4, out, 4));
  ml::LearningModelBinding empty(session);
  try {
    session.Evaluate(empty, L"");
    ADD_FAILURE();
  } catch (const winrt::hresult_error& e) {
    EXPECT_EQ(WINML_ERR_INVALID_BINDING, e.code());
  }
  // Refused on the count alone, as the shape needs 12 values and not 5.
  EXPECT_EQ(E_INVALIDARG, CodeOf([] { ml::TensorFloat::CreateFromArray({1, 3, 2, 2}, nullptr, 5); }));

  // Bytes that are no model, a missing file, and Windows ML missing altogether.
  EXPECT_EQ(E_FAIL, CodeOf([] {
              streams::InMemoryRandomAccessStream s;
              streams::DataWriter w(s);
              const uint8_t junk[] = {1, 2, 3};
              w.WriteBytes(junk, 3);
              w.StoreAsync().get();
              ml::LearningModel::LoadFromStream(streams::RandomAccessStreamReference::CreateFromStream(s));
            }));
  EXPECT_EQ(static_cast<HRESULT>(0x80070002L), CodeOf([] { ml::LearningModel::LoadFromFilePath(L"/nonexistent.onnx"); }));
  winml_testing::SetInstalled(false);
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CodeOf([] { ml::LearningModelDevice device(ml::LearningModelDeviceKind::Default); }));
  // The switch is process-wide, so later tests would fail to load models without this.
  winml_testing::SetInstalled(true);
}

// Outputs come back in their element type: a 16-bit float output through its own tensor kind, others
// widened to 32-bit floats; reading one kind as the other is refused.
TEST(WinMLStandIn, OutputsAreReadInTheirElementType) {
  struct Case {
    int32_t elementType;
    bool half;
    std::vector<float> want;
  };
  // Each value tests something: 7 is exact in all the types, -2.5 loses its fraction towards zero
  // as an integer, 3e-5 falls below the normal range of a 16-bit float, and 65504 is the largest
  // finite one. For the third, 3e-5 * 2^24 is about 503.3, so 503 / 2^24 is expected.
  const std::vector<float> input = {7.0f, -2.5f, 3.0e-5f, 65504.0f};
  const Case cases[] = {
      {10, true, {7.0f, -2.5f, 503.0f / 16777216.0f, 65504.0f}},  // float16; 3e-5 is a subnormal there
      {7, false, {7.0f, -2.0f, 0.0f, 65504.0f}},          // int64
      {11, false, input},                                 // double
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elementType);
    const std::string bytes = orvik::testing::CastModel({1, 1, 2, 2}, c.elementType);
    streams::InMemoryRandomAccessStream stream;
    streams::DataWriter writer(stream);
    writer.WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    writer.StoreAsync().get();
    const ml::LearningModel model =
        ml::LearningModel::LoadFromStream(streams::RandomAccessStreamReference::CreateFromStream(stream));
    // Holds only while TensorKind keeps the same numbers as ONNX's element types.
    EXPECT_EQ(static_cast<ml::TensorKind>(c.elementType), model.OutputFeatures()[0].ElementKind());
    ml::LearningModelSession session(model, ml::LearningModelDevice(ml::LearningModelDeviceKind::Cpu));
    ml::LearningModelBinding binding(session);
    binding.Bind(L"input", ml::TensorFloat::CreateFromArray({1, 1, 2, 2}, input.data(), 4));
    binding.Bind(L"mask", ml::TensorFloat::Create({1, 1, 2, 2}));
    const auto result = session.Evaluate(binding, L"");
    ASSERT_TRUE(result.Succeeded());
    const auto view = c.half ? result.LookupFloat16(L"mask").GetAsVectorView() : result.Lookup(L"mask").GetAsVectorView();
    ASSERT_EQ(4u, view.Size());
    // Two slots more than there are values, filled with a marker, to show that GetMany stops at 4
    // and leaves the rest alone.
    std::vector<float> got(6, -1.0f);
    EXPECT_EQ(4u, view.GetMany(0, got.data(), 6));
    EXPECT_EQ(c.want, std::vector<float>(got.begin(), got.begin() + 4));
    EXPECT_EQ(-1.0f, got[4]);
    if (c.half) {
      // The kind is checked before anything is handed out, so the mismatch throws instead of
      // giving an empty view.
      EXPECT_EQ(E_NOINTERFACE, CodeOfLookup([&] { result.Lookup(L"mask"); }));
    } else {
      EXPECT_EQ(E_NOINTERFACE, CodeOfLookup([&] { result.LookupFloat16(L"mask"); }));
    }
  }
}

}  // namespace
