#pragma once

#include <any>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

namespace tovarel::http {

// Values that guards hand on to handlers. A key is a typed text: a value stored under a key of one
// type is not found under a key of another type with the same text, so a guard can keep its value
// apart from plain text keys.
template <class Key>
std::string ContextKeyText(const Key& key) {
  if constexpr (std::is_constructible_v<std::string, const Key&>) {
    return std::string(key);
  } else {
    return std::string(key.value);
  }
}

class Context {
 public:
  template <class Key>
  void Set(const Key& key, std::any value) {
    values_[Slot<Key>(key)] = std::move(value);
  }

  template <class Key>
  const std::any* Value(const Key& key) const {
    auto it = values_.find(Slot<Key>(key));
    return it == values_.end() ? nullptr : &it->second;
  }

  // The value under key when it holds a T; nullptr otherwise.
  template <class T, class Key>
  const T* Get(const Key& key) const {
    const std::any* value = Value(key);
    return value ? std::any_cast<T>(value) : nullptr;
  }

 private:
  using SlotKey = std::pair<std::type_index, std::string>;

  template <class Key>
  static SlotKey Slot(const Key& key) {
    using Normalized =
        std::conditional_t<std::is_constructible_v<std::string, const Key&>, std::string, Key>;
    return {std::type_index(typeid(Normalized)), ContextKeyText(key)};
  }

  std::map<SlotKey, std::any> values_;
};

}  // namespace tovarel::http
