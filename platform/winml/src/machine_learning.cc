/*
 * Puts a WinRT-shaped machine learning API on top of orvik::ort::Runner, which does the inference.
 * Loading a model builds a temporary Runner to check the bytes and read the feature lists; a
 * session later builds its own Runner from the bytes kept in the model's state. Evaluate looks up
 * the model's inputs in the binding by name, hands raw float pointers to the Runner, and files the
 * results under the output names. Most failures leave through Fail, which stores the text per
 * thread and throws, while a failed run comes back in the result's status. Tensors, views and
 * bindings share state through shared_ptr, so a write through one handle shows in the others.
 */
#include "winml/machine_learning.h"

#include <atomic>
#include <codecvt>
#include <fstream>
#include <iterator>
#include <locale>
#include <mutex>

#include <d3d12.h>

#include "winml/ort_runner.h"

namespace {

std::atomic<bool> g_installed{true};
// Guards g_failStatus and g_failCount as a pair, so an evaluation can't combine a new count with
// an old status. The remaining globals are independent atomics.
std::mutex g_mutex;
HRESULT g_failStatus = S_OK;
// Evaluations still to fail: with 2, the next two Evaluate calls in the process return
// g_failStatus without running, and the third runs.
int g_failCount = 0;
std::atomic<int> g_sessions{0};
std::atomic<uint32_t> g_lastThreads{0};
std::atomic<int32_t> g_lastKind{0};
std::atomic<bool> g_lastOnQueue{false};

// The exception is thrown with a code alone, so the text waits here for ErrorMessage. Being
// thread-local, it can be read only on the thread that failed.
struct ThreadError {
  HRESULT code = S_OK;
  std::wstring message;
};
thread_local ThreadError t_error;

thread_local int t_apartment = -1;  // -1 none, else the apartment type
// Successful init_apartment calls not yet matched by uninit_apartment; the type stays fixed until
// this is back at 0.
thread_local int t_apartmentCount = 0;

std::wstring Widen(const std::string& s) {
  std::wstring_convert<std::codecvt_utf8<wchar_t>> convert;
  try {
    return convert.from_bytes(s);
  } catch (...) {
    // from_bytes throws on malformed UTF-8. Converting byte by byte instead keeps an odd error
    // text from replacing the failure being reported with a second exception.
    return std::wstring(s.begin(), s.end());
  }
}

std::string Narrow(const std::wstring& s) {
  std::wstring_convert<std::codecvt_utf8<wchar_t>> convert;
  return convert.to_bytes(s);
}

// Stores the text before throwing, so a catcher can pass the code to ErrorMessage. Because it does
// not return, callers use the checked pointer or iterator right after the test.
[[noreturn]] void Fail(HRESULT code, const std::wstring& message) {
  t_error = {code, message};
  throw winrt::hresult_error(code);
}

void RequireInstalled() {
  if (!g_installed) Fail(REGDB_E_CLASSNOTREG, L"Class not registered");
}

}  // namespace

namespace winrt {

// The first call on a thread returns S_OK and a repeat with the same type returns S_FALSE. Both
// are counted, so each needs its own uninit_apartment. A different type throws and leaves the
// count as it was.
HRESULT init_apartment(apartment_type type) {
  const int wanted = static_cast<int>(type);
  if (t_apartment >= 0 && t_apartment != wanted) {
    Fail(RPC_E_CHANGED_MODE, L"Cannot change thread mode after it is set.");
  }
  const bool again = t_apartment == wanted;
  t_apartment = wanted;
  ++t_apartmentCount;
  return again ? S_FALSE : S_OK;
}

void uninit_apartment() noexcept {
  // The first test keeps surplus calls from driving the count below zero. Resetting to -1 lets the
  // next init choose either type.
  if (t_apartmentCount > 0 && --t_apartmentCount == 0) t_apartment = -1;
}

std::wstring ErrorMessage(HRESULT code) {
  // The stored text counts only for its own code: after a load failed with E_FAIL, asking for
  // E_FAIL gives the runner's message, while asking for E_INVALIDARG gives the fixed text below.
  if (t_error.code == code && !t_error.message.empty()) return t_error.message;
  switch (code) {
    case REGDB_E_CLASSNOTREG:
      return L"Class not registered";
    case RPC_E_CHANGED_MODE:
      return L"Cannot change thread mode after it is set.";
    case E_INVALIDARG:
      return L"The parameter is incorrect.";
    default:
      return L"Unspecified error";
  }
}

}  // namespace winrt

namespace winrt::Microsoft::AI::MachineLearning {

// The whole model is kept because each session creates its own Runner from these bytes. The
// descriptors are read once, at load.
struct ModelState {
  std::vector<uint8_t> bytes;
  std::vector<ILearningModelFeatureDescriptor> inputs;
  std::vector<ILearningModelFeatureDescriptor> outputs;
};

struct SessionState {
  // Keeps the feature lists that Evaluate walks alive, even after the caller has dropped its
  // LearningModel.
  std::shared_ptr<ModelState> model;
  std::unique_ptr<orvik::ort::Runner> runner;
};

// Exactly one storage is meant to be live: halves when kind is Float16, the buffer when resource
// is set, otherwise values. The resource pointer takes no reference, so the buffer must outlive
// the tensor.
struct TensorState {
  std::vector<int64_t> shape;
  TensorKind kind = TensorKind::Float;
  std::vector<float> values;
  std::vector<uint16_t> halves;        // the values of a 16-bit tensor
  ID3D12Resource* resource = nullptr;  // values live in the buffer when set
};

namespace {

std::vector<ILearningModelFeatureDescriptor> Features(const std::vector<orvik::ort::TensorInfo>& infos) {
  std::vector<ILearningModelFeatureDescriptor> out;
  for (const auto& i : infos) {
    ILearningModelFeatureDescriptor d;
    d.name_ = Widen(i.name);
    d.kind_ = i.isTensor ? LearningModelFeatureKind::Tensor : LearningModelFeatureKind::Sequence;
    // Relies on TensorKind using ONNX's element type numbers, as Evaluate does when it compares an
    // output's type with Float16.
    d.tensorKind_ = static_cast<TensorKind>(i.elementType);
    d.shape_ = i.shape;
    out.push_back(std::move(d));
  }
  return out;
}

LearningModel Load(std::vector<uint8_t> bytes) {
  RequireInstalled();
  auto state = std::make_shared<ModelState>();
  try {
    // The probe never runs, so one thread will do. It is destroyed with the try block, before the
    // bytes are moved into the state.
    orvik::ort::Runner probe(bytes, 1);
    state->inputs = Features(probe.Inputs());
    state->outputs = Features(probe.Outputs());
  } catch (const orvik::ort::RunnerError& e) {
    Fail(E_FAIL, Widen(e.message));
  }
  state->bytes = std::move(bytes);
  return LearningModel(std::move(state));
}

size_t Elements(const std::vector<int64_t>& shape) {
  size_t n = 1;
  // Dimensions below 1 count as 1, so a free dimension doesn't spoil the product: {1, 3, 2, 2}
  // gives 12, {-1, 4} gives 4, and an empty shape gives 1, a scalar.
  for (int64_t d : shape) n *= static_cast<size_t>(d < 1 ? 1 : d);
  return n;
}

// For a buffer the count comes from its size in bytes, not from the shape: 48 bytes make 12
// floats. The pointer leads into the tensor's own storage and holds only while that is unchanged.
// Halves are not looked at here, so 16-bit tensors have to be handled before the call.
const float* TensorData(const TensorState& t, size_t* count) {
  if (t.resource) {
    size_t bytes = 0;
    const unsigned char* data = orvik::dx::BufferContents(t.resource, &bytes);
    if (!data) Fail(E_INVALIDARG, L"The parameter is incorrect.");
    *count = bytes / sizeof(float);
    return reinterpret_cast<const float*>(data);
  }
  *count = t.values.size();
  return t.values.data();
}

}  // namespace

LearningModel LearningModel::LoadFromFilePath(const std::wstring& path) {
  // Load checks this again, but checking here reports a missing class ahead of a missing file.
  RequireInstalled();
  std::ifstream in(Narrow(path), std::ios::binary);
  if (!in) Fail(static_cast<HRESULT>(0x80070002L), L"The system cannot find the file specified.");
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Load(std::move(bytes));
}

LearningModel LearningModel::LoadFromStream(const Windows::Storage::Streams::RandomAccessStreamReference& stream) {
  RequireInstalled();
  // The conditional yields a copy, so later writes to the stream don't reach the model. A
  // reference without bytes becomes an empty model, which Load passes to the probe like any other.
  return Load(stream.Bytes() ? *stream.Bytes() : std::vector<uint8_t>{});
}

std::vector<ILearningModelFeatureDescriptor> LearningModel::InputFeatures() const { return state_->inputs; }
std::vector<ILearningModelFeatureDescriptor> LearningModel::OutputFeatures() const { return state_->outputs; }

LearningModelDevice::LearningModelDevice(LearningModelDeviceKind kind) : kind_(kind), created_(true) {
  RequireInstalled();
  // Only 0 to 4 pass, which catches numbers cast into the enum, such as -1 or 5.
  if (static_cast<int32_t>(kind) < 0 || static_cast<int32_t>(kind) > 4) Fail(E_INVALIDARG, L"Unknown device kind");
}

LearningModelDevice LearningModelDevice::CreateFromD3D12CommandQueue(ID3D12CommandQueue* queue) {
  RequireInstalled();
  if (!queue) Fail(E_INVALIDARG, L"The parameter is incorrect.");
  LearningModelDevice d;
  d.kind_ = LearningModelDeviceKind::DirectX;
  d.queue_ = queue;
  d.created_ = true;
  return d;
}

LearningModelSessionOptions::LearningModelSessionOptions() { RequireInstalled(); }

TensorFloat TensorFloat::Create(const std::vector<int64_t>& shape) {
  TensorFloat t;
  t.state_ = std::make_shared<TensorState>();
  t.state_->shape = shape;
  t.state_->values.assign(Elements(shape), 0.0f);
  return t;
}

TensorFloat TensorFloat::CreateFromArray(const std::vector<int64_t>& shape, const float* data, uint32_t count) {
  // The count must match the shape before the data is read: {1, 3, 2, 2} takes 12 values and
  // nothing else.
  if (Elements(shape) != count || (count > 0 && !data)) Fail(E_INVALIDARG, L"The parameter is incorrect.");
  TensorFloat t;
  t.state_ = std::make_shared<TensorState>();
  t.state_->shape = shape;
  t.state_->values.assign(data, data + count);
  return t;
}

// Nothing is copied or measured here. The buffer is read when a view or Evaluate asks for the
// values, and Evaluate is what compares its size with the shape.
TensorFloat TensorFloat::CreateFromD3D12Resource(ID3D12Resource* resource, const std::vector<int64_t>& shape) {
  if (!resource) Fail(E_INVALIDARG, L"The parameter is incorrect.");
  TensorFloat t;
  t.state_ = std::make_shared<TensorState>();
  t.state_->shape = shape;
  t.state_->resource = resource;
  return t;
}

std::vector<int64_t> TensorFloat::Shape() const { return state_->shape; }

TensorFloat::VectorView TensorFloat::GetAsVectorView() const {
  VectorView v;
  // The view shares the tensor's state and is no snapshot: an evaluation that later writes into
  // this tensor changes what the view returns.
  v.state_ = state_;
  return v;
}

uint32_t TensorFloat::VectorView::Size() const {
  if (state_->kind == TensorKind::Float16) return static_cast<uint32_t>(state_->halves.size());
  size_t n = 0;
  TensorData(*state_, &n);
  return static_cast<uint32_t>(n);
}

// Copies at most count values from start and returns how many; the rest of destination is left
// alone. Of 4 values, start 0 with count 6 copies 4, and start 4 copies none.
uint32_t TensorFloat::VectorView::GetMany(uint32_t start, float* destination, uint32_t count) const {
  if (state_->kind == TensorKind::Float16) {
    const auto& halves = state_->halves;
    // Has to come before the subtraction below, which is unsigned and would wrap for a start past
    // the end.
    if (start >= halves.size()) return 0;
    const size_t copied = std::min<size_t>(count, halves.size() - start);
    for (size_t i = 0; i < copied; ++i) destination[i] = orvik::ort::HalfToFloat(halves[start + i]);
    return static_cast<uint32_t>(copied);
  }
  size_t n = 0;
  const float* data = TensorData(*state_, &n);
  if (start >= n) return 0;
  const size_t copied = std::min<size_t>(count, n - start);
  std::copy(data + start, data + start + copied, destination);
  return static_cast<uint32_t>(copied);
}

TensorFloat16Bit TensorFloat16Bit::Create(const std::vector<int64_t>& shape) {
  TensorFloat16Bit t;
  t.state_ = std::make_shared<TensorState>();
  t.state_->shape = shape;
  // The view and the result lookups choose by kind, so it must be set whenever halves hold the
  // values.
  t.state_->kind = TensorKind::Float16;
  t.state_->halves.assign(Elements(shape), 0);
  return t;
}

std::vector<int64_t> TensorFloat16Bit::Shape() const { return state_->shape; }

TensorFloat::VectorView TensorFloat16Bit::GetAsVectorView() const {
  TensorFloat::VectorView v;
  v.state_ = state_;
  return v;
}

// The session isn't consulted, so names and sizes are first checked against the model in Evaluate.
LearningModelBinding::LearningModelBinding(const LearningModelSession&) { RequireInstalled(); }

void LearningModelBinding::Bind(const std::wstring& name, const TensorFloat& value) {
  if (!value) Fail(E_INVALIDARG, L"The parameter is incorrect.");
  // Binding a name again replaces the earlier tensor. The entry shares the caller's state, which
  // lets Evaluate write an output into it.
  bound_[name] = value;
}

namespace {
// A missing name and a wrong kind fail with different codes. The returned reference points into
// the map and must not outlive it.
const std::shared_ptr<TensorState>& Output(const std::map<std::wstring, TensorFloat>& outputs,
                                           const std::wstring& name, TensorKind kind) {
  auto it = outputs.find(name);
  if (it == outputs.end()) Fail(static_cast<HRESULT>(0x8000000BL), L"The operation attempted to access data outside the valid range");
  if (it->second.State()->kind != kind) Fail(E_NOINTERFACE, L"No such interface supported");
  return it->second.State();
}
}  // namespace

TensorFloat LearningModelEvaluationResult::Lookup(const std::wstring& name) const {
  // Called for its checks alone; once it returns, the find below can't miss.
  Output(outputs_, name, TensorKind::Float);
  return outputs_.find(name)->second;
}

TensorFloat16Bit LearningModelEvaluationResult::LookupFloat16(const std::wstring& name) const {
  TensorFloat16Bit t;
  // Wraps the same state in the 16-bit type without copying values.
  t.state_ = Output(outputs_, name, TensorKind::Float16);
  return t;
}

LearningModelSession::LearningModelSession(const LearningModel& model, const LearningModelDevice& device)
    : LearningModelSession(model, device, LearningModelSessionOptions()) {}

LearningModelSession::LearningModelSession(const LearningModel& model, const LearningModelDevice& device,
                                           const LearningModelSessionOptions& options)
    : device_(device) {
  RequireInstalled();
  if (!model || !device) Fail(E_INVALIDARG, L"The parameter is incorrect.");
  state_ = std::make_shared<SessionState>();
  state_->model = model.State();
  try {
    state_->runner = std::make_unique<orvik::ort::Runner>(state_->model->bytes,
                                                          static_cast<int>(options.IntraOpNumThreads()));
  } catch (const orvik::ort::RunnerError& e) {
    Fail(E_FAIL, Widen(e.message));
  }
  // Recorded only after the Runner was built, so a failed construction leaves the count and the
  // last settings untouched.
  g_lastThreads = options.IntraOpNumThreads();
  g_lastKind = static_cast<int32_t>(device.Kind());
  g_lastOnQueue = device.OnCommandQueue();
  ++g_sessions;
}

// Missing or wrongly sized inputs throw, while a planned failure or a failed run is returned as a
// status. Callers have to be ready for both.
LearningModelEvaluationResult LearningModelSession::Evaluate(const LearningModelBinding& binding,
                                                             const std::wstring&) {
  LearningModelEvaluationResult result;
  {
    // The inner scope drops the lock before inference, so evaluations don't wait for one another
    // here.
    std::lock_guard lock(g_mutex);
    if (g_failCount > 0) {
      --g_failCount;
      result.status_ = g_failStatus;
      return result;
    }
  }
  const auto& model = *state_->model;
  std::vector<const float*> data;
  std::vector<std::vector<int64_t>> shapes;
  // Collected in the model's order, because the Runner matches inputs by position.
  for (const auto& in : model.inputs) {
    auto it = binding.Bound().find(in.name_);
    if (it == binding.Bound().end()) Fail(WINML_ERR_INVALID_BINDING, L"Missing input binding " + in.name_);
    size_t n = 0;
    data.push_back(TensorData(*it->second.State(), &n));
    shapes.push_back(it->second.Shape());
    // The Runner sizes its input from the shape alone, so a shape claiming more floats than the
    // storage holds would make it read past the end.
    if (Elements(shapes.back()) != n) Fail(WINML_ERR_INVALID_BINDING, L"Input size does not match " + in.name_);
  }
  std::vector<orvik::ort::FloatTensor> outputs;
  try {
    state_->runner->Run(data, shapes, outputs);
  } catch (const orvik::ort::RunnerError& e) {
    // Set directly, since nothing is thrown here; ErrorMessage(E_FAIL) on this thread then gives
    // the runner's text.
    t_error = {E_FAIL, Widen(e.message)};
    result.status_ = E_FAIL;
    return result;
  }
  for (size_t j = 0; j < model.outputs.size(); ++j) {
    TensorFloat t;
    auto bound = binding.Bound().find(model.outputs[j].name_);
    if (outputs[j].elementType == static_cast<int32_t>(TensorKind::Float16)) {
      // A 16-bit output comes back in its own tensor, whatever was bound for it.
      t = TensorFloat::Create({});
      t.State()->shape = outputs[j].shape;
      t.State()->kind = TensorKind::Float16;
      // Create with an empty shape left one zero in values; removing it leaves halves as the only
      // storage.
      t.State()->values.clear();
      t.State()->halves = std::move(outputs[j].halves);
    } else if (bound != binding.Bound().end() && bound->second.State()->kind == TensorKind::Float &&
               !bound->second.State()->resource && bound->second.State()->values.size() == outputs[j].values.size()) {
      // The handle shares its state with the caller's tensor, so the move below fills that tensor
      // too. Its own shape is kept; only the number of values had to agree.
      t = bound->second;
      t.State()->values = std::move(outputs[j].values);
    } else {
      // Taken when nothing usable was bound: no tensor, one backed by a buffer, or one of another
      // size. A bound tensor then stays as it was.
      t = TensorFloat::Create(outputs[j].shape);
      t.State()->values = std::move(outputs[j].values);
    }
    result.outputs_[model.outputs[j].name_] = t;
  }
  result.succeeded_ = true;
  return result;
}

}  // namespace winrt::Microsoft::AI::MachineLearning

namespace winml_testing {

void SetInstalled(bool installed) { g_installed = installed; }

// Replaces whatever was left of an earlier plan; n = 0 cancels it.
void FailNextEvaluations(HRESULT status, int n) {
  std::lock_guard lock(g_mutex);
  g_failStatus = status;
  g_failCount = n;
}

int SessionsCreated() { return g_sessions; }
uint32_t LastSessionIntraOpThreads() { return g_lastThreads; }
winrt::Microsoft::AI::MachineLearning::LearningModelDeviceKind LastSessionDeviceKind() {
  return static_cast<winrt::Microsoft::AI::MachineLearning::LearningModelDeviceKind>(g_lastKind.load());
}
bool LastSessionOnCommandQueue() { return g_lastOnQueue; }

}  // namespace winml_testing
