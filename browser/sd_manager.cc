/*
 * Keeps the plug-in link going from a worker thread. Each pass of WorkerLoop takes one step: it
 * opens a connection if there is none, gives up when the handshake was refused, or drops a dead
 * connection so that the next pass opens another. The connection is created and destroyed on the
 * worker, while Start and Stop steer the loop from outside through running_ and a join.
 */
#include "browser/sd_manager.h"

#include <windows.h>

#include <chrono>
#include <system_error>

#include "browser/main_context.h"
#include "browser/sd_connection.h"

namespace orvik {

namespace {

constexpr char kHost[] = "localhost";
constexpr char kPort[] = "8876";
constexpr auto kCycle = std::chrono::milliseconds(1000);

}  // namespace

sdManager::sdManager(client::MainContext* context)
    : context_(context), io_context_(std::make_unique<asio::io_context>()) {}

sdManager::~sdManager() {
  Stop();
  // Connections are built on this io_context, so it may go only after Stop has joined the worker
  // that holds them.
  io_context_.reset();
}

void sdManager::Start() {
  // Assigning to a std::thread that is still joinable terminates the process, so the old worker is
  // joined first.
  Stop();
  // Set before the thread exists, because WorkerLoop leaves its loop as soon as it reads false.
  running_ = true;
  try {
    worker_ = std::thread(&sdManager::WorkerLoop, this);
  } catch (const std::system_error&) {
    running_ = false;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

void sdManager::Stop() {
  running_ = false;
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id())
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  worker_.join();
  StreamDeckLog("streamDeck manager stopped.");
}

void sdManager::WorkerLoop() {
  StreamDeckLog("streamDeck worker started...");
  std::unique_ptr<sdConnection> connection;
  bool show_update_box = false;
  try {
    while (running_) {
      if (!connection) {
        connection = std::make_unique<sdConnection>(*io_context_, context_);
        connection->Open(kHost, kPort);
      } else if (connection->GetAuthorizationState() == 2) {
        StreamDeckLog(
            "Stream deck authorization failed. Closing sdManager, there will be no more attempts to connect with "
            "device.");
        show_update_box = true;
        break;
      } else if (!connection->IsConnected()) {
        const std::error_code error = connection->GetErrorCode();
        // The same code in a row is logged once, so a plug-in that stays away does not add a line
        // for every attempt.
        if (error.value() > 0 && error.value() != last_error_) {
          last_error_ = error.value();
          StreamDeckLog("Error: " + error.message());
        }
        connection->Close();
        connection.reset();
      }
      // The pause is a whole second from here, however long the cycle's work took.
      if (running_) std::this_thread::sleep_until(std::chrono::steady_clock::now() + kCycle);
    }
  } catch (const std::exception& e) {
    StreamDeckLog(std::string("Unexpected exception in thread loop: ") + e.what());
    show_update_box = false;
  }
  if (connection) {
    try {
      connection->Close();
    } catch (const std::exception&) {
    }
    connection.reset();
    last_error_ = 0;
    StreamDeckLog("Connection closed.");
  }
  if (show_update_box) {
    // MessageBoxW blocks the worker until the user answers, so the connection is closed before it.
    MessageBoxW(nullptr, L"Please update the orvik Stream Deck Plugin from the Elgato Stream Deck application.",
                L"orvik Stream Deck Plugin Needs Update", MB_OK | MB_ICONWARNING);
  }
}

}  // namespace orvik
