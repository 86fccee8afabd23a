// Frames inside a page on the web engine: made, loaded and gone as the page's web process reports
// them, with the embedded browser's load events for each.
#include <atomic>
#include <string>
#include <vector>

#include "browser_impl.h"
#include "include/cef_frame_origin.h"
#include "include/base/cef_logging.h"
#include "include/cef_load_handler.h"
#include "resource_loader.h"

namespace cef_page {

namespace {
constexpr size_t kMaxViewFrames = 1000;
std::atomic<int> g_new_frames{1};

// "scheme://host[:port]" of an absolute address, else "".
std::string OriginOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

std::string Document(const std::string& url) { return url.substr(0, url.find('#')); }
}  // namespace

void BrowserFrame::SetDocument(const std::string& url, const std::string& security_origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsMain()) url_ = url;
  origin_document_ = url;
  security_origin_ = security_origin;
}

std::string BrowserFrame::SecurityOrigin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A report is for one document: the main frame's address may have moved on (or not yet).
  if (!origin_document_.empty() && Document(origin_document_) == Document(url_)) return security_origin_;
  return OriginOf(url_);
}

void BrowserImpl::OnViewFrameMessage(const PageMessage& m) {
  if (closed_) return;
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefLoadHandler> lh = client ? client->GetLoadHandler() : nullptr;
  switch (m.type) {
    case PageMessage::Type::kCommitDocument: {
      // The main frame's loads are the view's own: only its document's origin is taken.
      if (m.frame_id.empty()) return;
      if (m.frame_id == main_frame_->id()) return main_frame_->SetDocument(m.url, m.text);
      CefRefPtr<BrowserFrame> frame = FindFrame(m.frame_id);
      if (!frame) {
        CefRefPtr<BrowserFrame> parent = FindFrame(m.parent_frame_id);
        std::lock_guard<std::mutex> lock(frames_mutex_);
        if (frames_.size() >= kMaxViewFrames) {
          LOG(WARNING) << "Browser " << id_ << " has too many frames; " << m.frame_id << " is left out";
          return;
        }
        frame = new BrowserFrame(this, m.frame_id, m.name, parent ? parent : main_frame_);
        frames_[m.frame_id] = frame;
      }
      frame->SetDocument(m.url, m.text);
      frame->http_status = 200;
      frame->ready = false;
      if (lh) lh->OnLoadStart(this, frame.get(), TT_AUTO_SUBFRAME);
      return;
    }
    case PageMessage::Type::kDocumentReady: {
      CefRefPtr<BrowserFrame> frame = FindFrame(m.frame_id);
      if (!frame || frame->IsMain() || frame->ready) return;
      frame->ready = true;
      if (lh) lh->OnLoadEnd(this, frame.get(), frame->http_status);
      return;
    }
    case PageMessage::Type::kDetachFrame: {
      CefRefPtr<BrowserFrame> frame = FindFrame(m.frame_id);
      if (!frame || frame->IsMain()) return;
      DetachChildren(frame);
      {
        std::lock_guard<std::mutex> lock(frames_mutex_);
        frames_.erase(m.frame_id);
      }
      frame->Detach();
      return;
    }
    case PageMessage::Type::kProcessMessage:
      // A frame's messages name it; one that is gone is dropped there.
      if (m.frame_id.empty()) {
        PageMessage main = m;
        main.frame_id = main_frame_->id();
        return OnRendererMessage(main);
      }
      return OnRendererMessage(m);
    default:
      // The rest is about the page as a whole: the main frame's.
      {
        PageMessage main = m;
        main.frame_id = main_frame_->id();
        OnRendererMessage(main);
      }
      return;
  }
}

CefRefPtr<BrowserFrame> BrowserImpl::FrameOfReferrer(const std::string& referrer, bool by_origin) {
  // The document the referrer names, or (under a referrer policy that keeps only the origin, as
  // for every request to another origin; with `by_origin` for any referrer) a document of its
  // origin, the main frame first. Referrers carry no fragment.
  if (referrer.empty()) return nullptr;
  auto document = [](const std::string& url) { return url.substr(0, url.find('#')); };
  std::vector<CefRefPtr<BrowserFrame>> candidates{main_frame_};
  {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto& [id, f] : frames_)
      if (f != main_frame_) candidates.push_back(f);
  }
  // The first that matches, unless a document of another security origin (a sandboxed one at
  // the same address) could have sent the same referrer: then none is vouched for.
  auto first_of = [](const std::vector<CefRefPtr<BrowserFrame>>& matches) -> CefRefPtr<BrowserFrame> {
    if (matches.empty()) return nullptr;
    const std::string origin = matches.front()->SecurityOrigin();
    for (auto& f : matches)
      if (f->SecurityOrigin() != origin) return nullptr;
    return matches.front();
  };
  std::vector<CefRefPtr<BrowserFrame>> matches;
  for (auto& f : candidates)
    if (document(f->url()) == referrer) matches.push_back(f);
  if (!matches.empty()) return first_of(matches);
  std::string origin = OriginOf(referrer);
  if (!origin.empty() && (by_origin || origin + "/" == referrer)) {
    for (auto& f : candidates)
      if (OriginOf(f->url()) == origin) matches.push_back(f);
  }
  return first_of(matches);
}

CefRefPtr<BrowserFrame> BrowserImpl::ViewResourceFrame(const std::string& referrer) {
  if (CefRefPtr<BrowserFrame> frame = FrameOfReferrer(referrer, true)) return frame;
  // Nothing vouches for the document that asked: a frame of its own that shows none.
  CefRefPtr<BrowserFrame> unknown =
      new BrowserFrame(this, std::to_string(id_) + "-unknown-" + std::to_string(g_new_frames++), "", main_frame_);
  unknown->Detach();
  return unknown;
}

CefRefPtr<BrowserFrame> BrowserImpl::ViewRequestFrame(const std::string& frame_id, const std::string& new_frame_id,
                                                      const std::string& referrer) {
  // The web process names this browser's frames "<browser>-...".
  const std::string prefix = std::to_string(id_) + "-";
  auto ours = [&](const std::string& id) {
    return id.size() > prefix.size() && id.size() <= 64 && id.compare(0, prefix.size(), prefix) == 0 &&
           id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz-", prefix.size()) == std::string::npos;
  };
  if (ours(frame_id)) {
    if (CefRefPtr<BrowserFrame> known = FindFrame(frame_id)) return known;
  }
  // A new frame's parent is the document that asked for it.
  CefRefPtr<BrowserFrame> parent = FrameOfReferrer(referrer, false);
  if (!parent) {
    // Nothing vouches for the parent: a frame of its own that shows no document.
    parent = new BrowserFrame(this, prefix + "unknown-" + std::to_string(g_new_frames++), "", main_frame_);
    parent->Detach();
  }
  // A new frame's object stands for it until its document arrives, with the identifier it will have.
  std::string id = ours(new_frame_id) && !FindFrame(new_frame_id) ? new_frame_id
                                                                    : prefix + "new-" + std::to_string(g_new_frames++);
  return new BrowserFrame(this, id, "", parent);
}

void BrowserImpl::OnViewSubframeFailed(const std::string& url, int error, CefRefPtr<BrowserFrame> frame) {
  if (closed_) return;
  CefRefPtr<CefClient> client = GetClient();
  CefRefPtr<CefLoadHandler> lh = client ? client->GetLoadHandler() : nullptr;
  if (!lh) return;
  // The frame that asked: as the request named it, else the one showing that address, else a
  // frame of its own that the page never got a document for.
  if (!frame) {
    std::lock_guard<std::mutex> lock(frames_mutex_);
    for (auto& [id, f] : frames_)
      if (f != main_frame_ && f->url() == url) frame = f;
  }
  if (!frame) {
    frame = new BrowserFrame(this, std::to_string(id_) + "-failed-" + std::to_string(next_frame_++), "", main_frame_);
    frame->SetUrl(url);
  }
  lh->OnLoadError(this, frame.get(), static_cast<cef_errorcode_t>(error), ErrorText(error), url);
  if (!FindFrame(frame->id())) frame->Detach();
}

}  // namespace cef_page

CefString CefFrameSecurityOrigin(CefRefPtr<CefFrame> frame) {
  if (!frame) return CefString();
  if (auto* own = dynamic_cast<cef_page::BrowserFrame*>(frame.get())) return own->SecurityOrigin();
  return cef_page::OriginOf(cef_page::Document(frame->GetURL().ToString()));
}
