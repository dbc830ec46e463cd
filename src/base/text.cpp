/*
 * Splits and compares list text without copying it: the views returned point into the caller's
 * characters, which must outlive them. CommaListHas builds on CommaList and EqualsIgnoreCase, so
 * its elements are trimmed before they are compared.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cctype>

namespace tovarel {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> CommaList(std::string_view text, EmptyElements empty) {
  std::vector<std::string_view> elements;
  // Leaves only after the piece behind the last comma, so empty text still yields one empty
  // element under kKeep.
  for (;;) {
    const auto comma = text.find(',');
    const auto element = TrimBlanks(text.substr(0, comma));
    if (!element.empty() || empty == EmptyElements::kKeep) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return elements;
}

bool CommaListHas(std::string_view list, std::string_view token) {
  const auto elements = CommaList(list);
  return std::any_of(elements.begin(), elements.end(), [token](std::string_view element) {
    return EqualsIgnoreCase(element, token);
  });
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace tovarel
