// Menu models: a list of items kept in order.
#include <map>
#include <mutex>
#include <vector>

#include "include/cef_menu_model.h"

namespace {

// A flat list of items, guarded by one mutex. Lookups by command id search this level only, not
// the submenus, and stop at the first match, so with duplicate ids the later items are reachable
// only by index.
class MenuModelImpl : public CefMenuModel {
 public:
  MenuModelImpl(bool submenu, CefRefPtr<CefMenuModelDelegate> delegate = nullptr)
      : submenu_(submenu), delegate_(delegate) {}

  bool IsSubMenu() override { return submenu_; }
  bool Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    return true;
  }
  size_t GetCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  // Separators carry the id -1, so a search for -1 finds the first separator.
  bool AddSeparator() override { return Add({-1, CefString(), MENUITEMTYPE_SEPARATOR, true, nullptr}); }
  bool AddItem(int command_id, const CefString& label) override {
    return Add({command_id, label, MENUITEMTYPE_COMMAND, true, nullptr});
  }
  bool AddCheckItem(int command_id, const CefString& label) override {
    return Add({command_id, label, MENUITEMTYPE_CHECK, true, nullptr});
  }
  CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label) override {
    // The new menu shares this one's delegate. It is held by the item and also returned, so the
    // caller can fill it after it has been added.
    CefRefPtr<CefMenuModel> sub = new MenuModelImpl(true, delegate_);
    Add({command_id, label, MENUITEMTYPE_SUBMENU, true, sub});
    return sub;
  }
  bool InsertItemAt(size_t index, int command_id, const CefString& label) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index equal to the count is allowed and appends; with 3 items, 3 is valid and 4 is
    // refused. RemoveAt, by contrast, needs an existing item.
    if (index > items_.size()) return false;
    items_.insert(items_.begin() + static_cast<long>(index), Item{command_id, label, MENUITEMTYPE_COMMAND, true, nullptr});
    return true;
  }
  bool Remove(int command_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->id == command_id) {
        items_.erase(it);
        // Returns at once, because the erase has invalidated the iterator.
        return true;
      }
    }
    return false;
  }
  bool RemoveAt(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<long>(index));
    return true;
  }
  int GetIndexOf(int command_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].id == command_id) return static_cast<int>(i);
    return -1;
  }
  int GetCommandIdAt(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // -1 stands for both a separator and an index out of range. GetTypeAt tells them apart, with
    // MENUITEMTYPE_NONE for the latter.
    return index < items_.size() ? items_[index].id : -1;
  }
  CefString GetLabelAt(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < items_.size() ? items_[index].label : CefString();
  }
  cef_menu_item_type_t GetTypeAt(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < items_.size() ? items_[index].type : MENUITEMTYPE_NONE;
  }
  bool IsEnabled(int command_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& i : items_)
      if (i.id == command_id) return i.enabled;
    // An unknown id counts as disabled.
    return false;
  }
  bool SetEnabled(int command_id, bool enabled) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& i : items_) {
      if (i.id == command_id) {
        i.enabled = enabled;
        return true;
      }
    }
    return false;
  }

  CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null for an index out of range and also for an item that is not a submenu.
    return index < items_.size() ? items_[index].submenu : nullptr;
  }
  bool SetAcceleratorAt(size_t index, int key_code, bool shift, bool ctrl, bool alt) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= items_.size()) return false;
    items_[index].accelerator = {key_code, shift, ctrl, alt};
    return true;
  }
  bool SetColorAt(int index, cef_menu_color_type_t type, cef_color_t color) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Index -1 is accepted beside the item positions and is stored under its own key. The cast to
    // int matters: compared as unsigned, -1 would be larger than any count and be refused.
    if (type < 0 || type >= CEF_MENU_COLOR_COUNT || index < -1 || index >= static_cast<int>(items_.size()))
      return false;
    colors_[{index, type}] = color;
    return true;
  }
  bool GetColorAt(int index, cef_menu_color_type_t type, cef_color_t& color) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = colors_.find({index, type});
    // Finds only a colour set for exactly this index and type; an entry under -1 is not used as a
    // fallback. On false, `color` keeps the caller's value.
    if (it == colors_.end()) return false;
    color = it->second;
    return true;
  }
  // Needs no lock, as the delegate is set in the constructor and not changed afterwards.
  CefRefPtr<CefMenuModelDelegate> GetDelegate() override { return delegate_; }

 private:
  struct Accelerator {
    int key_code = 0;
    bool shift = false, ctrl = false, alt = false;
  };
  // `submenu` is null except for items made by AddSubMenu. Field order matters, since the items
  // are built by position in braces; `accelerator` comes last so that they can omit it.
  struct Item {
    int id;
    CefString label;
    cef_menu_item_type_t type;
    bool enabled;
    CefRefPtr<CefMenuModel> submenu;
    Accelerator accelerator{};
  };
  // Takes the lock itself, so the public Add methods must call it without holding the mutex, which
  // is not recursive.
  bool Add(Item item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
    return true;
  }
  bool submenu_;
  CefRefPtr<CefMenuModelDelegate> delegate_;
  std::map<std::pair<int, int>, cef_color_t> colors_;
  std::mutex mutex_;
  std::vector<Item> items_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

}  // namespace

CefRefPtr<CefMenuModel> CefMenuModel::CreateMenuModel(CefRefPtr<CefMenuModelDelegate> delegate) {
  return new MenuModelImpl(false, delegate);
}
