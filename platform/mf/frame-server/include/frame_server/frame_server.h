// Plays the operating system's camera frame server: loads a media-source library, activates its
// source through the class factory, selects and starts the stream, requests samples at the
// negotiated rate and hands the frames to its caller.
#pragma once

#include <mfapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "winrt/base.h"

namespace orvik::frameserver {

// {9812588D-5CE9-4E4C-ABC1-049138D10DCE}, the virtual camera's activation class.
inline constexpr CLSID kVirtualCameraClsid = {
    0x9812588D, 0x5CE9, 0x4E4C, {0xAB, 0xC1, 0x04, 0x91, 0x38, 0xD1, 0x0D, 0xCE}};

struct Frame {
  std::uint64_t index = 0;     // delivery order, from 0
  std::vector<BYTE> data;      // the buffer's bytes (pitch = width for the stream's subtype)
  UINT32 width = 0;
  UINT32 height = 0;
  GUID subtype{};
  LONGLONG sampleTime = 0;     // MFGetSystemTime units, set by the source
  LONGLONG duration = 0;
  MFTIME received = 0;         // MFGetSystemTime when the harness took the sample
  bool tokenMatched = false;   // the sample carried the token of its request
};

class FrameServer {
 public:
  // Loads `library`; null with `error` set when it cannot be loaded or lacks the exports.
  static std::unique_ptr<FrameServer> Load(const std::string& library, std::string* error = nullptr);
  // Drives a source that is already activated (tests of the harness itself).
  static std::unique_ptr<FrameServer> ForSource(IMFMediaSourceEx* source);
  // Uses a media source linked into this program (benchmarks).
  static std::unique_ptr<FrameServer> FromExports(HRESULT (*dllGetClassObject)(REFCLSID, REFIID, void**),
                                                  HRESULT (*dllCanUnloadNow)());
  ~FrameServer();

  // DllGetClassObject → IClassFactory::CreateInstance(IMFActivate) → ActivateObject(IMFMediaSourceEx).
  HRESULT Activate(const CLSID& clsid = kVirtualCameraClsid);
  // Hands the source a DXGI device manager over a device of this process (the first adapter of the
  // DXGI list), as the frame server does for the GPU path; call after Activate, before Start.
  HRESULT UseDeviceManager();
  // The media types the stream offers, in order.
  std::vector<std::pair<UINT32, UINT32>> OfferedSizes();
  std::vector<GUID> OfferedSubtypes();
  // Makes type `index` the stream's current type (before Start).
  HRESULT SelectFormat(DWORD index);
  // Selects stream 0, starts the source and waits for its stream; then requests samples at the
  // current type's frame rate, one outstanding request at a time.
  HRESULT Start(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits for the next frame.
  bool WaitFrame(Frame* frame, std::chrono::milliseconds timeout);
  // Called on the event thread for each frame instead of queueing it, while set.
  void SetFrameCallback(std::function<void(const Frame&)> callback);
  // Drops the frames received so far.
  void ClearFrames();
  // HRESULT_FROM_WIN32(WAIT_TIMEOUT) when the source does not report stopping within the time-out.
  HRESULT Stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Shuts the source down and releases every object of the library.
  HRESULT Shutdown();
  HRESULT CanUnloadNow();
  // Unloads the library (after Shutdown); false when it still has live objects.
  bool Unload();

  IMFMediaSourceEx* source() const { return m_source.get(); }
  IMFMediaStream2* stream() const { return m_stream.get(); }
  // Source and stream events seen so far, in order.
  std::vector<MediaEventType> SourceEvents();
  std::vector<MediaEventType> StreamEvents();
  std::uint64_t FramesDelivered() const { return m_delivered; }

 private:
  FrameServer() = default;
  void SourceEventLoop(winrt::com_ptr<IMFMediaSourceEx> source);
  void StreamEventLoop(winrt::com_ptr<IMFMediaStream2> stream);
  void RequestLoop();
  void OnSample(IMFSample* sample);
  void StopThreads();

  void* m_module = nullptr;
  HRESULT (*m_dllGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*m_dllCanUnloadNow)() = nullptr;

  winrt::com_ptr<IUnknown> m_device;
  winrt::com_ptr<IMFDXGIDeviceManager> m_deviceManager;
  winrt::com_ptr<IMFActivate> m_activate;
  winrt::com_ptr<IMFMediaSourceEx> m_source;
  winrt::com_ptr<IMFMediaStream2> m_stream;
  UINT32 m_rate = 30;
  UINT32 m_width = 0;
  UINT32 m_height = 0;
  GUID m_subtype{};

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::pair<MediaEventType, winrt::com_ptr<IUnknown>>> m_sourceEvents;
  std::vector<MediaEventType> m_streamEvents;
  std::deque<Frame> m_frames;
  std::function<void(const Frame&)> m_callback;
  winrt::com_ptr<IUnknown> m_outstandingToken;
  MFTIME m_requestedAt = 0;
  bool m_requesting = false;
  bool m_quit = false;
  std::uint64_t m_delivered = 0;

  std::thread m_sourceThread;
  std::thread m_streamThread;
  std::thread m_requestThread;
};

}  // namespace orvik::frameserver
