/*
 * Builds in-memory value trees for CEF: a node holds one simple value or a reference to a binary,
 * dictionary or list, and the latter two hold nodes. A typed container setter fills a fresh node
 * and passes it to Store, which copies what would form a cycle, marks the node owned and detaches
 * the one it replaces. Containers are reference counted and can be shared, so an edit through one
 * handle shows through others until a deep copy separates them. A message wraps a name and an
 * argument list; delivery copies it and freezes the copy.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "include/cef_process_message.h"
#include "include/cef_values.h"
#include "values_impl.h"

namespace {

// Declared ahead because a node refers to all three container classes while dictionaries and lists
// store nodes. Node methods that look inside a container are therefore defined after ListImpl.
class BinaryImpl;
class DictImpl;
class ListImpl;

// One stored value: the node a container holds for each entry, or a free CefValue.
class ValueImpl : public CefValue {
 public:
  ValueImpl() = default;

  bool IsValid() override { return true; }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return read_only_; }
  bool IsSame(CefRefPtr<CefValue> that) override;
  bool IsEqual(CefRefPtr<CefValue> that) override;
  CefRefPtr<CefValue> Copy() override;

  CefValueType GetType() override { return type_; }
  bool GetBool() override { return type_ == VTYPE_BOOL && bool_; }
  // No conversion from double: a node set to 3.7 reads as 0 here, not 3.
  int GetInt() override { return type_ == VTYPE_INT ? int_ : 0; }
  // An integer reads as a double, as the browser's values do; other types read as 0.
  double GetDouble() override {
    return type_ == VTYPE_DOUBLE ? double_ : type_ == VTYPE_INT ? static_cast<double>(int_) : 0.0;
  }
  CefString GetString() override { return type_ == VTYPE_STRING ? string_ : CefString(); }
  CefRefPtr<CefBinaryValue> GetBinary() override;
  CefRefPtr<CefDictionaryValue> GetDictionary() override;
  CefRefPtr<CefListValue> GetList() override;

  bool SetNull() override;
  bool SetBool(bool value) override;
  bool SetInt(int value) override;
  bool SetDouble(double value) override;
  bool SetString(const CefString& value) override;
  bool SetBinary(CefRefPtr<CefBinaryValue> value) override;
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value) override;
  bool SetList(CefRefPtr<CefListValue> value) override;

  // Deep copy into a new free node; `exclude_empty` drops empty child containers.
  CefRefPtr<ValueImpl> DeepCopy(bool exclude_empty);
  // A node for storing `value` in a container: simple data copied, containers referenced
  // (or copied when held elsewhere).
  static CefRefPtr<ValueImpl> ForStore(CefRefPtr<CefValue> value);
  // Looks only at the direct entry count; a list holding one empty list is not empty. Simple
  // values and binaries give false.
  bool IsEmptyContainer();
  void SetReadOnlyDeep();
  void Detach();
  // True when the value's containers are, or hold, `target` (storing it there would make a cycle).
  bool References(const void* target);
  // Replaces the containers by deep copies.
  void CopyContainers();

  // Set by the container that stores this node and cleared by Detach when the node is replaced or
  // removed. A free node, including the result of Copy, has it false.
  bool owned_ = false;
  // Makes the setters of this node return false before they touch anything. Copies start writable,
  // whatever the source was.
  bool read_only_ = false;

 private:
  void Reset();
  // Selects which payload below counts. For the binary, dictionary and list types the matching
  // reference must be non-null, since IsEqual and IsEmptyContainer dereference it without a check;
  // the setters keep this by assigning type and reference together.
  CefValueType type_ = VTYPE_NULL;
  bool bool_ = false;
  int int_ = 0;
  double double_ = 0;
  CefString string_;
  CefRefPtr<BinaryImpl> binary_;
  CefRefPtr<DictImpl> dict_;
  CefRefPtr<ListImpl> list_;
  IMPLEMENT_REFCOUNTING(ValueImpl);
};

// An immutable byte block: no method changes the data after construction, which is why it has no
// read-only flag and the deep freeze of a tree passes over it.
class BinaryImpl : public CefBinaryValue {
 public:
  explicit BinaryImpl(std::vector<unsigned char> data) : data_(std::move(data)) {}
  bool IsValid() override { return true; }
  bool IsOwned() override { return owned_; }
  bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) override {
    auto* other = dynamic_cast<BinaryImpl*>(that.get());
    return other && other->data_ == data_;
  }
  CefRefPtr<CefBinaryValue> Copy() override { return new BinaryImpl(data_); }
  // Points into this object's own storage, so the pointer is good only while a reference to the
  // object is held.
  const void* GetRawData() override { return data_.data(); }
  size_t GetSize() override { return data_.size(); }
  size_t GetData(void* buffer, size_t buffer_size, size_t data_offset) override {
    // An offset at or past the end yields 0 bytes. This test also keeps the subtraction below from
    // wrapping around, as both operands are unsigned.
    if (!buffer || data_offset >= data_.size()) return 0;
    // Copies what fits and what is left, whichever is smaller: with 10 bytes stored, offset 8 and
    // a buffer of 4, n is 2.
    size_t n = std::min(buffer_size, data_.size() - data_offset);
    std::memcpy(buffer, data_.data() + data_offset, n);
    return n;
  }
  // Set once a node takes the block. SetBinary reads it to decide between sharing the block and
  // copying it.
  bool owned_ = false;

 private:
  std::vector<unsigned char> data_;
  IMPLEMENT_REFCOUNTING(BinaryImpl);
};

// Dictionaries are keyed by UTF-8 text, so keys sort by code point as the browser's do.
class DictImpl : public CefDictionaryValue {
 public:
  bool IsValid() override { return true; }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return read_only_; }
  bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) override {
    auto* other = dynamic_cast<DictImpl*>(that.get());
    if (!other) return false;
    // Identity settles it without a walk. It also makes a dictionary holding a NaN equal to
    // itself, though a NaN double compared node by node is unequal.
    if (other == this) return true;
    if (other->items_.size() != items_.size()) return false;
    // Both maps are sorted by key, so equal dictionaries line up entry by entry. The size test
    // above is what keeps b from running past its end.
    for (auto a = items_.begin(), b = other->items_.begin(); a != items_.end(); ++a, ++b) {
      if (a->first != b->first || !a->second->IsEqual(b->second)) return false;
    }
    return true;
  }
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override {
    return DeepCopy(exclude_empty_children);
  }
  // Builds an independent, writable tree by recursing through the nodes. The new dictionary is
  // unowned; a node that takes it sets that flag itself.
  CefRefPtr<DictImpl> DeepCopy(bool exclude_empty) {
    CefRefPtr<DictImpl> copy = new DictImpl;
    for (auto& [key, value] : items_) {
      // Emptiness is judged on the source child, before its own empty children are dropped: {a:
      // {b: {}}} is copied as {a: {}}.
      if (exclude_empty && value->IsEmptyContainer()) continue;
      CefRefPtr<ValueImpl> v = value->DeepCopy(exclude_empty);
      v->owned_ = true;
      copy->items_.emplace(key, v);
    }
    return copy;
  }
  size_t GetSize() override { return items_.size(); }
  bool Clear() override {
    if (read_only_) return false;
    // Callers may still hold nodes obtained from GetValue. Detaching marks those as free values
    // before the map lets go of them.
    for (auto& [key, value] : items_) value->Detach();
    items_.clear();
    return true;
  }
  bool HasKey(const CefString& key) override { return items_.count(key.ToString()) != 0; }
  // Appends in sorted key order and leaves what is already in the list, so pass an empty one to
  // get just this dictionary's keys.
  bool GetKeys(KeyList& keys) override {
    for (auto& item : items_) keys.emplace_back(item.first);
    return true;
  }
  bool Remove(const CefString& key) override {
    if (read_only_) return false;
    auto it = items_.find(key.ToString());
    if (it == items_.end()) return false;
    it->second->Detach();
    items_.erase(it);
    return true;
  }
  // Tells a missing key (VTYPE_INVALID) from a stored null (VTYPE_NULL). The typed getters below
  // cannot: they give the same neutral result for a missing key, a null and a value of another
  // type.
  CefValueType GetType(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetType() : VTYPE_INVALID;
  }
  // Hands out the stored node itself, not a copy, so setting a value on the result changes this
  // dictionary. A missing key gives null.
  CefRefPtr<CefValue> GetValue(const CefString& key) override { return Find(key); }
  bool GetBool(const CefString& key) override {
    auto* v = Find(key);
    return v && v->GetBool();
  }
  int GetInt(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetInt() : 0;
  }
  double GetDouble(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetDouble() : 0.0;
  }
  CefString GetString(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetString() : CefString();
  }
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetBinary() : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetDictionary() : nullptr;
  }
  CefRefPtr<CefListValue> GetList(const CefString& key) override {
    auto* v = Find(key);
    return v ? v->GetList() : nullptr;
  }

  // Stores a new node made from the value, so later changes of a simple value in the caller's
  // object do not reach the dictionary, while changes inside a shared container do. Fails when
  // read-only, on null, or on a CefValue of another implementation.
  bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override {
    if (read_only_ || !value) return false;
    CefRefPtr<ValueImpl> node = ValueImpl::ForStore(value);
    if (!node) return false;
    Store(key, node);
    return true;
  }
  bool SetNull(const CefString& key) override { return SetWith(key, [](ValueImpl* v) { return v->SetNull(); }); }
  bool SetBool(const CefString& key, bool value) override {
    return SetWith(key, [value](ValueImpl* v) { return v->SetBool(value); });
  }
  bool SetInt(const CefString& key, int value) override {
    return SetWith(key, [value](ValueImpl* v) { return v->SetInt(value); });
  }
  bool SetDouble(const CefString& key, double value) override {
    return SetWith(key, [value](ValueImpl* v) { return v->SetDouble(value); });
  }
  bool SetString(const CefString& key, const CefString& value) override {
    return SetWith(key, [&value](ValueImpl* v) { return v->SetString(value); });
  }
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) override {
    // Capturing the argument by reference is fine because SetWith runs the lambda before it
    // returns.
    return value && SetWith(key, [&value](ValueImpl* v) { return v->SetBinary(value); });
  }
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) override {
    return value && SetWith(key, [&value](ValueImpl* v) { return v->SetDictionary(value); });
  }
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value) override {
    return value && SetWith(key, [&value](ValueImpl* v) { return v->SetList(value); });
  }

  // Freezes this dictionary and everything reachable from it. There is no way back, and since
  // containers can be shared, every other holder of one of them finds it read-only too; copy first
  // when that is not wanted.
  void SetReadOnlyDeep() {
    read_only_ = true;
    for (auto& item : items_) item.second->SetReadOnlyDeep();
  }
  // Compares addresses and then searches all descendants, so storing a container costs a walk
  // through its whole subtree.
  bool References(const void* target) {
    if (this == target) return true;
    for (auto& item : items_)
      if (item.second->References(target)) return true;
    return false;
  }

  // Set when a node takes this dictionary as its content. SetDictionary then deep-copies it
  // instead of sharing it a second time.
  bool owned_ = false;
  bool read_only_ = false;

 private:
  // The raw pointer is borrowed from the map and lasts only until the entry is replaced or
  // removed; the getters use it at once or wrap it in a counted reference.
  ValueImpl* Find(const CefString& key) {
    auto it = items_.find(key.ToString());
    return it == items_.end() ? nullptr : it->second.get();
  }
  template <class F>
  bool SetWith(const CefString& key, F&& set) {
    if (read_only_) return false;
    CefRefPtr<ValueImpl> node = new ValueImpl;
    // The new node is filled before the map is touched, so a refused value leaves the existing
    // entry as it was.
    if (!set(node.get())) return false;
    Store(key, node);
    return true;
  }
  void Store(const CefString& key, CefRefPtr<ValueImpl> node) {
    // A container that held itself would keep its own reference count above zero and send the
    // recursive walks round forever. Copying breaks the loop: if d is {x: 1} and a value holding d
    // is stored in d under "self", d becomes {self: {x: 1}, x: 1}. The copy has to be made before
    // the entry is added.
    if (node->References(this)) node->CopyContainers();
    node->owned_ = true;
    auto& slot = items_[key.ToString()];
    // For a new key, operator[] has just created an empty slot, hence the null test. Otherwise the
    // old node is released as a free value for anyone still holding it.
    if (slot) slot->Detach();
    slot = std::move(node);
  }

  std::map<std::string, CefRefPtr<ValueImpl>> items_;
  IMPLEMENT_REFCOUNTING(DictImpl);
};

// The indexed counterpart of DictImpl, with the same rules for sharing, ownership and freezing.
// Its slots are never null: gaps are filled with null-typed nodes, so loops can dereference each
// item.
class ListImpl : public CefListValue {
 public:
  bool IsValid() override { return true; }
  bool IsOwned() override { return owned_; }
  bool IsReadOnly() override { return read_only_; }
  bool IsSame(CefRefPtr<CefListValue> that) override { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefListValue> that) override {
    auto* other = dynamic_cast<ListImpl*>(that.get());
    if (!other) return false;
    if (other == this) return true;
    if (other->items_.size() != items_.size()) return false;
    for (size_t i = 0; i < items_.size(); ++i)
      if (!items_[i]->IsEqual(other->items_[i])) return false;
    return true;
  }
  CefRefPtr<CefListValue> Copy() override { return DeepCopy(false); }
  CefRefPtr<ListImpl> DeepCopy(bool exclude_empty) {
    CefRefPtr<ListImpl> copy = new ListImpl;
    for (auto& value : items_) {
      // Skipping shifts later items down: [1, {}, 2] becomes [1, 2], so indexes in the copy can
      // differ from the source.
      if (exclude_empty && value->IsEmptyContainer()) continue;
      CefRefPtr<ValueImpl> v = value->DeepCopy(exclude_empty);
      v->owned_ = true;
      copy->items_.push_back(v);
    }
    return copy;
  }
  // Shrinking drops items from the back, detaching each; growing pads with separate null nodes.
  // From 3 to 5 adds two nulls, from 5 to 2 drops three items.
  bool SetSize(size_t size) override {
    if (read_only_) return false;
    while (items_.size() > size) {
      items_.back()->Detach();
      items_.pop_back();
    }
    while (items_.size() < size) items_.push_back(NullNode());
    return true;
  }
  size_t GetSize() override { return items_.size(); }
  bool Clear() override { return SetSize(0); }
  bool Remove(size_t index) override {
    // Later items move down by one, so code that removes several by index should go from the
    // highest to the lowest.
    if (read_only_ || index >= items_.size()) return false;
    items_[index]->Detach();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  CefValueType GetType(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetType() : VTYPE_INVALID;
  }
  // As in the dictionary, this is the live node; null when the index is out of range.
  CefRefPtr<CefValue> GetValue(size_t index) override { return Find(index); }
  bool GetBool(size_t index) override {
    auto* v = Find(index);
    return v && v->GetBool();
  }
  int GetInt(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetInt() : 0;
  }
  double GetDouble(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetDouble() : 0.0;
  }
  CefString GetString(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetString() : CefString();
  }
  CefRefPtr<CefBinaryValue> GetBinary(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetBinary() : nullptr;
  }
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetDictionary() : nullptr;
  }
  CefRefPtr<CefListValue> GetList(size_t index) override {
    auto* v = Find(index);
    return v ? v->GetList() : nullptr;
  }

  // An index past the end is accepted and grows the list, see Store.
  bool SetValue(size_t index, CefRefPtr<CefValue> value) override {
    if (read_only_ || !value) return false;
    CefRefPtr<ValueImpl> node = ValueImpl::ForStore(value);
    if (!node) return false;
    Store(index, node);
    return true;
  }
  bool SetNull(size_t index) override { return SetWith(index, [](ValueImpl* v) { return v->SetNull(); }); }
  bool SetBool(size_t index, bool value) override {
    return SetWith(index, [value](ValueImpl* v) { return v->SetBool(value); });
  }
  bool SetInt(size_t index, int value) override {
    return SetWith(index, [value](ValueImpl* v) { return v->SetInt(value); });
  }
  bool SetDouble(size_t index, double value) override {
    return SetWith(index, [value](ValueImpl* v) { return v->SetDouble(value); });
  }
  bool SetString(size_t index, const CefString& value) override {
    return SetWith(index, [&value](ValueImpl* v) { return v->SetString(value); });
  }
  bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) override {
    return value && SetWith(index, [&value](ValueImpl* v) { return v->SetBinary(value); });
  }
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) override {
    return value && SetWith(index, [&value](ValueImpl* v) { return v->SetDictionary(value); });
  }
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override {
    return value && SetWith(index, [&value](ValueImpl* v) { return v->SetList(value); });
  }

  void SetReadOnlyDeep() {
    read_only_ = true;
    for (auto& item : items_) item->SetReadOnlyDeep();
  }
  bool References(const void* target) {
    if (this == target) return true;
    for (auto& item : items_)
      if (item->References(target)) return true;
    return false;
  }

  bool owned_ = false;
  bool read_only_ = false;

 private:
  // Creates a fresh node each time. Sharing one node between slots would make an edit through one
  // index appear at the others.
  static CefRefPtr<ValueImpl> NullNode() {
    CefRefPtr<ValueImpl> node = new ValueImpl;
    node->owned_ = true;
    return node;
  }
  ValueImpl* Find(size_t index) { return index < items_.size() ? items_[index].get() : nullptr; }
  template <class F>
  bool SetWith(size_t index, F&& set) {
    if (read_only_) return false;
    CefRefPtr<ValueImpl> node = new ValueImpl;
    // Runs before Store, so a refused value neither replaces an item nor grows the list.
    if (!set(node.get())) return false;
    Store(index, node);
    return true;
  }
  void Store(size_t index, CefRefPtr<ValueImpl> node) {
    // Same cycle guard as in DictImpl::Store; it must run while this list still has its old
    // contents, because the copy is a snapshot of them.
    if (node->References(this)) node->CopyContainers();
    node->owned_ = true;
    // Writing past the end pads the gap: with one item, a write to index 3 puts nulls at 1 and 2
    // and the node at 3, for a size of 4.
    if (index >= items_.size()) {
      while (items_.size() < index) items_.push_back(NullNode());
      items_.push_back(std::move(node));
      return;
    }
    items_[index]->Detach();
    items_[index] = std::move(node);
  }

  std::vector<CefRefPtr<ValueImpl>> items_;
  IMPLEMENT_REFCOUNTING(ListImpl);
};

// ValueImpl members that need the container classes.

void ValueImpl::Reset() {
  binary_ = nullptr;
  dict_ = nullptr;
  list_ = nullptr;
  string_.clear();
  bool_ = false;
  int_ = 0;
  double_ = 0;
}

// Touches only the flag and keeps the contents, so a caller holding the node goes on with a usable
// free value.
void ValueImpl::Detach() {
  owned_ = false;
}

// Identity rather than equality. Different nodes are the same only if they share a container, as a
// value and its stored form do; two nodes that both hold the integer 5 are not the same, though
// they are equal.
bool ValueImpl::IsSame(CefRefPtr<CefValue> that) {
  auto* other = dynamic_cast<ValueImpl*>(that.get());
  if (!other) return false;
  if (other == this) return true;
  if (other->type_ != type_) return false;
  switch (type_) {
    case VTYPE_BINARY:
      return binary_ == other->binary_;
    case VTYPE_DICTIONARY:
      return dict_ == other->dict_;
    case VTYPE_LIST:
      return list_ == other->list_;
    default:
      return false;
  }
}

bool ValueImpl::IsEqual(CefRefPtr<CefValue> that) {
  auto* other = dynamic_cast<ValueImpl*>(that.get());
  // Types must match exactly: integer 1 and double 1.0 are unequal, even though GetDouble reads
  // both as 1.0.
  if (!other || other->type_ != type_) return false;
  switch (type_) {
    case VTYPE_INVALID:
    case VTYPE_NULL:
      return true;
    case VTYPE_BOOL:
      return bool_ == other->bool_;
    case VTYPE_INT:
      return int_ == other->int_;
    case VTYPE_DOUBLE:
      return double_ == other->double_;
    case VTYPE_STRING:
      return string_ == other->string_;
    case VTYPE_BINARY:
      return binary_->IsEqual(other->binary_);
    case VTYPE_DICTIONARY:
      return dict_->IsEqual(other->dict_);
    case VTYPE_LIST:
      return list_->IsEqual(other->list_);
  }
  return false;
}

CefRefPtr<CefValue> ValueImpl::Copy() { return DeepCopy(false); }

// The copied containers are marked owned because the new node holds them, while the node itself
// stays free until a container stores it. Neither keeps the source's read-only state.
CefRefPtr<ValueImpl> ValueImpl::DeepCopy(bool exclude_empty) {
  CefRefPtr<ValueImpl> copy = new ValueImpl;
  copy->type_ = type_;
  copy->bool_ = bool_;
  copy->int_ = int_;
  copy->double_ = double_;
  copy->string_ = string_;
  if (binary_) {
    copy->binary_ = static_cast<BinaryImpl*>(binary_->Copy().get());
    copy->binary_->owned_ = true;
  }
  if (dict_) {
    copy->dict_ = dict_->DeepCopy(exclude_empty);
    copy->dict_->owned_ = true;
  }
  if (list_) {
    copy->list_ = list_->DeepCopy(exclude_empty);
    copy->list_->owned_ = true;
  }
  return copy;
}

// Binaries are left out because they hold no nodes and so cannot lead back to the target.
bool ValueImpl::References(const void* target) {
  return (dict_ && dict_->References(target)) || (list_ && list_->References(target));
}

// Swaps in private snapshots, so the node no longer follows edits made to the original dictionary
// or list. A binary stays shared, which makes no difference as its bytes do not change.
void ValueImpl::CopyContainers() {
  if (dict_) {
    dict_ = dict_->DeepCopy(false);
    dict_->owned_ = true;
  }
  if (list_) {
    list_ = list_->DeepCopy(false);
    list_->owned_ = true;
  }
}

bool ValueImpl::IsEmptyContainer() {
  return (type_ == VTYPE_DICTIONARY && dict_->GetSize() == 0) || (type_ == VTYPE_LIST && list_->GetSize() == 0);
}

void ValueImpl::SetReadOnlyDeep() {
  // Freezes the node as well as its container: otherwise a node taken from a frozen tree with
  // GetValue could still be given another value.
  read_only_ = true;
  if (dict_) dict_->SetReadOnlyDeep();
  if (list_) list_->SetReadOnlyDeep();
}

CefRefPtr<ValueImpl> ValueImpl::ForStore(CefRefPtr<CefValue> value) {
  auto* src = dynamic_cast<ValueImpl*>(value.get());
  // Only nodes of this implementation can be read here; for others the null result makes SetValue
  // return false.
  if (!src) return nullptr;
  CefRefPtr<ValueImpl> node = new ValueImpl;
  node->type_ = src->type_;
  node->bool_ = src->bool_;
  node->int_ = src->int_;
  node->double_ = src->double_;
  node->string_ = src->string_;
  // Containers are shared with the source value, so modifying one modifies the other.
  node->binary_ = src->binary_;
  node->dict_ = src->dict_;
  node->list_ = src->list_;
  if (node->type_ == VTYPE_INVALID) node->type_ = VTYPE_NULL;
  return node;
}

CefRefPtr<CefBinaryValue> ValueImpl::GetBinary() {
  return type_ == VTYPE_BINARY ? CefRefPtr<CefBinaryValue>(binary_.get()) : nullptr;
}
CefRefPtr<CefDictionaryValue> ValueImpl::GetDictionary() {
  return type_ == VTYPE_DICTIONARY ? CefRefPtr<CefDictionaryValue>(dict_.get()) : nullptr;
}
CefRefPtr<CefListValue> ValueImpl::GetList() {
  return type_ == VTYPE_LIST ? CefRefPtr<CefListValue>(list_.get()) : nullptr;
}

// All setters follow this pattern: refuse when read-only, clear the old payload, then set the new
// type and value. A refused call changes nothing.
bool ValueImpl::SetNull() {
  if (read_only_) return false;
  Reset();
  type_ = VTYPE_NULL;
  return true;
}
bool ValueImpl::SetBool(bool value) {
  if (read_only_) return false;
  Reset();
  type_ = VTYPE_BOOL;
  bool_ = value;
  return true;
}
bool ValueImpl::SetInt(int value) {
  if (read_only_) return false;
  Reset();
  type_ = VTYPE_INT;
  int_ = value;
  return true;
}
bool ValueImpl::SetDouble(double value) {
  if (read_only_) return false;
  Reset();
  type_ = VTYPE_DOUBLE;
  double_ = value;
  return true;
}
bool ValueImpl::SetString(const CefString& value) {
  if (read_only_) return false;
  Reset();
  type_ = VTYPE_STRING;
  string_ = value;
  return true;
}
bool ValueImpl::SetBinary(CefRefPtr<CefBinaryValue> value) {
  auto* src = dynamic_cast<BinaryImpl*>(value.get());
  if (read_only_ || !src) return false;
  // A free block is shared with the caller; one already held by a node is copied, so each holder
  // has its own object.
  CefRefPtr<BinaryImpl> keep = src->IsOwned() ? static_cast<BinaryImpl*>(src->Copy().get()) : src;
  Reset();
  type_ = VTYPE_BINARY;
  binary_ = keep;
  binary_->owned_ = true;
  return true;
}
// Takes over a free dictionary, so the caller's handle keeps editing what is stored. Setting d
// under "a" shares d and marks it owned; setting d under "b" afterwards stores a deep copy, which
// no longer follows d.
bool ValueImpl::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  auto* src = dynamic_cast<DictImpl*>(value.get());
  // Null and dictionaries of another implementation both end as a null src here. The test comes
  // before Reset, so the previous value survives a refusal.
  if (read_only_ || !src) return false;
  CefRefPtr<DictImpl> keep = src->IsOwned() ? src->DeepCopy(false) : CefRefPtr<DictImpl>(src);
  Reset();
  type_ = VTYPE_DICTIONARY;
  dict_ = keep;
  dict_->owned_ = true;
  return true;
}
bool ValueImpl::SetList(CefRefPtr<CefListValue> value) {
  auto* src = dynamic_cast<ListImpl*>(value.get());
  if (read_only_ || !src) return false;
  // Same rule as for dictionaries: share a free list, deep-copy an owned one. The copy is writable
  // even if the source was frozen.
  CefRefPtr<ListImpl> keep = src->IsOwned() ? src->DeepCopy(false) : CefRefPtr<ListImpl>(src);
  Reset();
  type_ = VTYPE_LIST;
  list_ = keep;
  list_->owned_ = true;
  return true;
}

// The message has no read-only flag of its own and reports that of its argument list. The list
// must not be null, which both Create and Copy ensure.
class ProcessMessageImpl : public CefProcessMessage {
 public:
  ProcessMessageImpl(CefString name, CefRefPtr<ListImpl> args) : name_(std::move(name)), args_(std::move(args)) {}
  bool IsValid() override { return true; }
  bool IsReadOnly() override { return args_->IsReadOnly(); }
  // The copy gets its own writable argument tree, also when this message is read-only.
  CefRefPtr<CefProcessMessage> Copy() override { return new ProcessMessageImpl(name_, args_->DeepCopy(false)); }
  CefString GetName() override { return name_; }
  // Returns the live list: arguments are filled in by editing it, and a later call returns the
  // same object.
  CefRefPtr<CefListValue> GetArgumentList() override { return args_.get(); }
  void SetReadOnly() { args_->SetReadOnlyDeep(); }

 private:
  CefString name_;
  CefRefPtr<ListImpl> args_;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

CefRefPtr<CefValue> CefValue::Create() { return new ValueImpl; }

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t data_size) {
  // Empty data gives no object at all, so callers must be ready for null; the bytes are otherwise
  // copied and the caller may free its buffer.
  if (!data || data_size == 0) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  return new BinaryImpl(std::vector<unsigned char>(bytes, bytes + data_size));
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new DictImpl; }
CefRefPtr<CefListValue> CefListValue::Create() { return new ListImpl; }

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  // An empty name gives null instead of a message.
  if (name.empty()) return nullptr;
  return new ProcessMessageImpl(name, new ListImpl);
}

namespace cef_internal {

// Null or a list of another implementation is ignored, because the cast then gives null. The two
// overloads below do the same.
void SetReadOnly(CefRefPtr<CefListValue> list) {
  if (auto* impl = dynamic_cast<ListImpl*>(list.get())) impl->SetReadOnlyDeep();
}
void SetReadOnly(CefRefPtr<CefDictionaryValue> dict) {
  if (auto* impl = dynamic_cast<DictImpl*>(dict.get())) impl->SetReadOnlyDeep();
}
void SetReadOnly(CefRefPtr<CefProcessMessage> message) {
  if (auto* impl = dynamic_cast<ProcessMessageImpl*>(message.get())) impl->SetReadOnly();
}

CefRefPtr<CefProcessMessage> CopyForDelivery(CefRefPtr<CefProcessMessage> message) {
  if (!message) return nullptr;
  // Copy before freezing: freezing the original would lock the sender's own message, and without
  // the copy its later edits would show on the receiving side.
  CefRefPtr<CefProcessMessage> copy = message->Copy();
  SetReadOnly(copy);
  return copy;
}

}  // namespace cef_internal
