// The clipboard of this process and GlobalAlloc blocks.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "win/clipboard.h"
#include "win/error.h"

namespace {

// One GlobalAlloc block. Its own address serves as the handle, while GlobalLock gives out the
// address of the bytes.
struct Block {
  std::vector<unsigned char> bytes;
  int locks = 0;
};

// The mutex guards all the other fields. "blocks" owns the memory; "data" only maps a format to a
// handle in it.
struct Clipboard {
  std::mutex mutex;
  std::map<HGLOBAL, std::unique_ptr<Block>> blocks;
  std::map<UINT, HGLOBAL> data;
  bool open = false;
  std::thread::id opener;
};
// Created on first use and never deleted, so it still works while static objects are being
// destroyed.
Clipboard& C() {
  static auto* c = new Clipboard;
  return *c;
}

// The caller holds the mutex. An unknown handle is only looked up, never dereferenced.
Block* Find(HGLOBAL h) {
  auto it = C().blocks.find(h);
  return it == C().blocks.end() ? nullptr : it->second.get();
}

// The caller holds the mutex. A handle stored under two formats is harmless, as the second erase
// finds nothing.
void FreeData() {
  for (auto& [format, h] : C().data) C().blocks.erase(h);
  C().data.clear();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
  auto block = std::make_unique<Block>();
  block->bytes.assign(bytes, 0);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(block.get());
  std::lock_guard<std::mutex> lock(C().mutex);
  C().blocks[h] = std::move(block);
  return h;
}

LPVOID GlobalLock(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(C().mutex);
  Block* b = Find(h);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++b->locks;
  return b->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(C().mutex);
  Block* b = Find(h);
  if (!b || b->locks == 0) return FALSE;
  // TRUE means still locked: after two locks the first unlock gives TRUE and the second FALSE.
  return --b->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(C().mutex);
  Block* b = Find(h);
  return b ? b->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  std::lock_guard<std::mutex> lock(C().mutex);
  // Failure returns the handle itself, success null.
  if (!Find(h)) return h;
  for (auto& [format, data] : C().data)
    if (data == h) return h;  // owned by the clipboard
  C().blocks.erase(h);
  return nullptr;
}

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> lock(C().mutex);
  // The owning thread may open again, but opens are not counted: one CloseClipboard ends them all.
  if (C().open && C().opener != std::this_thread::get_id()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  C().open = true;
  C().opener = std::this_thread::get_id();
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> lock(C().mutex);
  if (!C().open || C().opener != std::this_thread::get_id()) return FALSE;
  C().open = false;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> lock(C().mutex);
  if (!C().open || C().opener != std::this_thread::get_id()) return FALSE;
  FreeData();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE mem) {
  std::lock_guard<std::mutex> lock(C().mutex);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(mem);
  // From here on a stored block belongs to the clipboard, and GlobalFree refuses it.
  if (!C().open || C().opener != std::this_thread::get_id() || !Find(h)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto it = C().data.find(format);
  // Setting the same handle again must not free the block that is about to be stored.
  if (it != C().data.end() && it->second != h) C().blocks.erase(it->second);
  C().data[format] = h;
  return mem;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> lock(C().mutex);
  if (!C().open || C().opener != std::this_thread::get_id()) return nullptr;
  auto it = C().data.find(format);
  // The handle stays the clipboard's; the caller must not free it.
  return it == C().data.end() ? nullptr : reinterpret_cast<HANDLE>(it->second);
}

BOOL IsClipboardFormatAvailable(UINT format) {
  std::lock_guard<std::mutex> lock(C().mutex);
  return C().data.count(format) ? TRUE : FALSE;
}
