/*
 * Loads images by id, keeps the results in a map and hands them back through a callback. A request
 * starts on the UI thread, where cached entries are filled in; if something is missing, a file
 * thread reads the bytes and a last step back on the UI thread decodes and stores them. The map is
 * touched on the UI thread alone, which is why it has no lock. The result vector travels with the
 * request, and index i means the same request entry at every step.
 */
#include "browser/image_cache.h"

#include "browser/resource_util_win.h"
#include "browser/util.h"
#include "include/base/cef_logging.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"

namespace client {

namespace {
// Reserved id: an entry carrying it gets a null slot in the result and is neither looked up, read
// nor cached.
const char kEmptyId[] = "__empty";
}

ImageCache::ImageInfo ImageCache::ImageInfo::Empty() {
  ImageInfo info;
  info.id = kEmptyId;
  info.internal = true;
  return info;
}

ImageCache::ImageInfo ImageCache::ImageInfo::Create1x(const std::string& id, const std::string& path_1x,
                                                     bool internal) {
  ImageInfo info;
  info.id = id;
  info.reps.push_back({path_1x, 1.0f});
  info.internal = internal;
  return info;
}

ImageCache::ImageInfo ImageCache::ImageInfo::Create2x(const std::string& id, const std::string& path_1x,
                                                     const std::string& path_2x, bool internal) {
  ImageInfo info = Create1x(id, path_1x, internal);
  info.reps.push_back({path_2x, 2.0f});
  return info;
}

// The id "play" gives play.1x.png at scale 1 and play.2x.png at scale 2, both read from the
// embedded resources.
ImageCache::ImageInfo ImageCache::ImageInfo::Create2x(const std::string& id) {
  return Create2x(id, id + ".1x.png", id + ".2x.png", true);
}

void ImageCache::LoadImages(const std::vector<ImageInfo>& image_info, LoadImagesCallback callback) {
  // From another thread the call posts itself again. The bound reference keeps the cache alive
  // until the task runs, and the infos are copied, so the caller's vector may go away.
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, base::BindOnce(&ImageCache::LoadImages, CefRefPtr<ImageCache>(this), image_info,
                                       std::move(callback)));
    return;
  }
  ImageSet images;
  bool missing = false;
  for (const auto& info : image_info) {
    if (info.id == kEmptyId) {
      images.push_back(nullptr);
      continue;
    }
    auto it = image_map_.find(info.id);
    // An id cached as null counts as found too, so a failed image does not by itself start another
    // read.
    if (it != image_map_.end() && !info.force_reload) {
      images.push_back(it->second);
      continue;
    }
    // The old entry has to go now: UpdateCache stores with emplace, which would leave it in place.
    if (it != image_map_.end()) image_map_.erase(it);
    images.push_back(nullptr);
    missing = true;
  }
  // With nothing to read, the callback runs before LoadImages returns if the caller is on the UI
  // thread.
  if (!missing) {
    std::move(callback).Run(images);
    return;
  }
  CefPostTask(TID_FILE_USER_BLOCKING, base::BindOnce(&ImageCache::LoadMissing, CefRefPtr<ImageCache>(this),
                                                     image_info, images, std::move(callback)));
}

CefRefPtr<CefImage> ImageCache::GetCachedImage(const std::string& image_id) {
  CEF_REQUIRE_UI_THREAD();
  auto it = image_map_.find(image_id);
  return it == image_map_.end() ? nullptr : it->second;
}

ImageCache::ImageType ImageCache::GetImageType(const std::string& path) {
  std::string ext = orvik::ToLower(orvik::GetFileExtension(path));
  if (ext == "png") return TYPE_PNG;
  if (ext == "jpg" || ext == "jpeg") return TYPE_JPEG;
  return TYPE_NONE;
}

void ImageCache::LoadMissing(std::vector<ImageInfo> infos, ImageSet images, LoadImagesCallback callback) {
  ContentSets contents(infos.size());
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (images[i] || infos[i].id == kEmptyId) continue;
    LoadImageContents(infos[i], &contents[i]);  // what was read before a failure is still used
  }
  CefPostTask(TID_UI, base::BindOnce(&ImageCache::UpdateCache, CefRefPtr<ImageCache>(this), std::move(infos),
                                     std::move(contents), std::move(images), std::move(callback)));
}

bool ImageCache::LoadImageContents(const ImageInfo& info, ImageContentSet* contents) {
  for (const auto& rep : info.reps) {
    ImageContent content;
    content.type = GetImageType(rep.path);
    content.scale_factor = rep.scale_factor;
    // A path whose extension is not png, jpg or jpeg fails here without being read.
    bool read = content.type != TYPE_NONE &&
                (info.internal ? LoadEmbeddedResourceText(rep.path, content.contents)
                               : orvik::ReadFileToString(rep.path, &content.contents));
    if (!read || content.contents.empty()) {
      LOG(ERROR) << "Failed to load image " << info.id << " from path " << rep.path;
      // Stops at the first failure but keeps earlier scales: if the 1x file is read and the 2x
      // file is missing, the image is built from 1x alone.
      return false;
    }
    contents->push_back(std::move(content));
  }
  return true;
}

void ImageCache::UpdateCache(std::vector<ImageInfo> infos, ContentSets contents, ImageSet images,
                             LoadImagesCallback callback) {
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (images[i] || infos[i].id == kEmptyId) continue;
    CefRefPtr<CefImage> image = CreateImage(infos[i].id, contents[i]);
    images[i] = image;
    image_map_.emplace(infos[i].id, image);  // an entry made meanwhile stays
  }
  std::move(callback).Run(images);
}

CefRefPtr<CefImage> ImageCache::CreateImage(const std::string& image_id, const ImageContentSet& contents) {
  // Nothing could be read, so the id is stored with a null image.
  if (contents.empty()) return nullptr;
  CefRefPtr<CefImage> image = CefImage::CreateImage();
  for (const auto& content : contents) {
    bool ok = false;
    if (content.type == TYPE_PNG) {
      ok = image->AddPNG(content.scale_factor, content.contents.data(), content.contents.size());
    } else if (content.type == TYPE_JPEG) {
      ok = image->AddJPEG(content.scale_factor, content.contents.data(), content.contents.size());
    } else {
      return nullptr;
    }
    if (!ok) {
      LOG(ERROR) << "Failed to create image " << image_id << " for " << (content.type == TYPE_PNG ? "PNG@" : "JPG@")
                 << content.scale_factor;
      // A scale that was read but cannot be decoded discards the whole image, including scales
      // already added.
      return nullptr;
    }
  }
  return image;
}

}  // namespace client
