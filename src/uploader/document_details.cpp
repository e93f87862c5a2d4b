/*
 * Reads a document's total, currency and supplier out of a service answer and formats them as one
 * notice line. read_document_details finds the document, requires a finite numeric total, defaults
 * the currency and asks supplier_of for the name; document_line joins currency_symbol and
 * amount_text with the supplier.
 */
#include "uploader/document_details.h"

#include <cmath>

#include "uploader/amount_text.h"

namespace vandrel {

namespace {

std::optional<std::string> supplier_of(const nlohmann::json& document) {
  const nlohmann::json* name = nullptr;
  // supplierName wins whenever it is present, even when it is not a usable string; supplier.name
  // is consulted only when supplierName is absent.
  if (const auto direct = document.find("supplierName"); direct != document.end()) {
    name = &*direct;
  } else if (const auto supplier = document.find("supplier");
             supplier != document.end() && supplier->is_object()) {
    if (const auto nested = supplier->find("name"); nested != supplier->end()) name = &*nested;
  }
  if (!name || !name->is_string() || name->get_ref<const std::string&>().empty())
    return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

std::optional<DocumentDetails> read_document_details(const nlohmann::json& answer) {
  const nlohmann::json* document = &answer;
  if (answer.is_object())
    if (const auto data = answer.find("data"); data != answer.end()) document = &*data;
  if (!document->is_object()) return std::nullopt;

  auto amount = document->find("totalAmount");
  // total_amount is looked up only when totalAmount is absent, so a non-numeric totalAmount is not
  // rescued by it.
  if (amount == document->end()) amount = document->find("total_amount");
  if (amount == document->end() || !amount->is_number()) return std::nullopt;
  // Integers are converted too: 120 becomes 120.0 and prints as "120".
  const double total = amount->get<double>();
  // A number that does not fit a double is no amount the user could be shown.
  if (!std::isfinite(total)) return std::nullopt;

  DocumentDetails details;
  details.total_amount = total;
  const auto currency = document->find("currency");
  details.currency =
      currency != document->end() && currency->is_string() ? currency->get<std::string>() : "ILS";
  details.supplier = supplier_of(*document);
  return details;
}

std::string currency_symbol(std::string_view code) {
  if (code == "ILS") return "₪";
  if (code == "USD") return "$";
  if (code == "EUR") return "€";
  return std::string(code);
}

std::string document_line(const DocumentDetails& details) {
  // For example ILS and 42.5 give "₪42.5".
  std::string line = currency_symbol(details.currency) + amount_text(details.total_amount);
  if (details.supplier) line += " · " + *details.supplier;
  return line;
}

}  // namespace vandrel
