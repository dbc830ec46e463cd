// Comma lists as headers and settings carry them: every element is trimmed, none is lost, and
// each element found is one the list has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  const auto kept = tovarel::CommaList(list, tovarel::EmptyElements::kKeep);
  const auto dropped = tovarel::CommaList(list);
  std::size_t commas = 0;
  for (const char c : list) commas += c == ',' ? 1 : 0;
  if (kept.size() != commas + 1 || dropped.size() > kept.size()) std::abort();
  for (const auto element : kept) {
    if (!element.empty() &&
        (tovarel::IsBlank(element.front()) || tovarel::IsBlank(element.back()) ||
         element.find(',') != element.npos)) {
      std::abort();
    }
  }
  for (const auto element : dropped) {
    if (element.empty() || !tovarel::CommaListHas(list, element)) std::abort();
  }
  return 0;
}
