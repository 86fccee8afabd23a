/*
 * Provides in-memory byte streams: a DataWriter collects bytes in a pending buffer, StoreAsync
 * appends them to the stream's shared vector, and a RandomAccessStreamReference shares that same
 * vector with the model loader.
 */
#include "winml/machine_learning.h"

namespace winrt::Windows::Storage::Streams {

InMemoryRandomAccessStream::InMemoryRandomAccessStream() : bytes_(std::make_shared<std::vector<uint8_t>>()) {}

DataWriter::DataWriter(const InMemoryRandomAccessStream& stream)
    : target_(stream.Bytes()), pending_(std::make_shared<std::vector<uint8_t>>()) {}

void DataWriter::WriteBytes(const uint8_t* data, uint32_t size) {
  if (size > 0) pending_->insert(pending_->end(), data, data + size);
}

std::future<uint32_t> DataWriter::StoreAsync() {
  // Captures the shared buffers and not the writer, so the writer may go first. Clearing pending
  // keeps a second store from appending the same bytes again. Wait for the future before writing
  // more or reading the stream.
  return std::async(std::launch::async, [target = target_, pending = pending_] {
    target->insert(target->end(), pending->begin(), pending->end());
    const auto stored = static_cast<uint32_t>(pending->size());
    pending->clear();
    return stored;
  });
}

std::future<bool> DataWriter::FlushAsync() {
  std::promise<bool> done;
  done.set_value(true);
  return done.get_future();
}

RandomAccessStreamReference RandomAccessStreamReference::CreateFromStream(const InMemoryRandomAccessStream& stream) {
  RandomAccessStreamReference r;
  r.bytes_ = stream.Bytes();
  return r;
}

}  // namespace winrt::Windows::Storage::Streams
