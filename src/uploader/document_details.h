#pragma once

// What the service reports about a processed document, as the follow-up reads it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

struct DocumentDetails {
  double total_amount = 0;
  std::string currency;                 // "ILS" when the service names none
  std::optional<std::string> supplier;  // none when absent, not text or empty
};

// The document in an answer: its member "data" when it has one, else the answer itself. None
// while the document has no numeric total amount ("totalAmount", else "total_amount").
std::optional<DocumentDetails> read_document_details(const nlohmann::json& answer);

// "₪", "$" or "€" for ILS, USD and EUR (exact case); any other code as it is.
std::string currency_symbol(std::string_view code);

// Symbol and amount, then " · " and the supplier when there is one.
std::string document_line(const DocumentDetails& details);

}  // namespace vandrel
