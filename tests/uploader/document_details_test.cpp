/*
 * Tests amount_text, which writes a double as plain decimal text, and read_document_details, which
 * picks the amount, currency and supplier out of a document answer. document_line then joins these
 * into the one-line summary that notices show.
 */
#include "uploader/document_details.h"

#include <gtest/gtest.h>

#include "uploader/amount_text.h"

namespace vandrel {
namespace {

using nlohmann::json;

TEST(AmountText, IsTheShortestRoundTripWithoutExponent) {
  struct Case {
    const char* json_number;
    const char* text;
  } cases[] = {
      {"120", "120"},
      {"120.0", "120"},
      {"120.5", "120.5"},
      {"99.99", "99.99"},
      {"0.1", "0.1"},
      {"1e3", "1000"},
      {"2.5e-4", "0.00025"},
      {"-7.25", "-7.25"},
      {"0", "0"},
      {"1e21", "1000000000000000000000"},
      {"1.5e-10", "0.00000000015"},
      {"123456.789", "123456.789"},
      {"9007199254740993", "9007199254740992"},
      {"18446744073709551615", "18446744073709552000"},
      {"0.30000000000000004", "0.30000000000000004"},
  };
  // Each case goes through nlohmann::json first, so it reaches amount_text as the same double a
  // parsed answer would give. For example, 9007199254740993 arrives as 9007199254740992, and
  // 18446744073709551615 arrives as 2^64, whose shortest digits are padded with zeros.
  for (const auto& c : cases)
    EXPECT_EQ(amount_text(json::parse(c.json_number).get<double>()), c.text) << c.json_number;
}

// The document is "data" when that member exists, and the top-level object otherwise. A "data"
// that is an array or null gives nothing, as does a present but null totalAmount. The amount must
// be a number. USD and EUR get symbols; a missing or non-text currency gives ₪; any other text is
// kept as written. The supplier comes from supplierName or supplier.name, and a null supplierName
// does not fall back to supplier.name.
TEST(DocumentDetails, ReadsTheDocumentAndItsLine) {
  struct Case {
    const char* answer;
    const char* line;  // nullptr: the amount is not known yet
  } cases[] = {
      {R"({"data":{"totalAmount":120,"currency":"USD","supplierName":"North Ltd"}})",
       "$120 · North Ltd"},
      {R"({"total_amount":54.9})", "₪54.9"},
      {R"({"data":{"totalAmount":"120.00"}})", nullptr},
      {R"({"data":{"totalAmount":null,"total_amount":5}})", nullptr},  // no fall-back
      {R"({"data":{"total_amount":5,"currency":"EUR"}})", "€5"},
      {R"({"totalAmount":1,"currency":"ils"})", "ils1"},
      {R"({"totalAmount":1,"currency":7})", "₪1"},
      {R"({"totalAmount":1,"currency":"GBP"})", "GBP1"},
      {R"({"totalAmount":1,"supplierName":null,"supplier":{"name":"South"}})", "₪1"},
      {R"({"totalAmount":1,"supplier":{"name":"South"}})", "₪1 · South"},
      {R"({"totalAmount":1,"supplier":{"name":3}})", "₪1"},
      {R"({"totalAmount":1,"supplier":"South"})", "₪1"},
      {R"({"totalAmount":1,"supplierName":""})", "₪1"},
      {R"({"data":[{"totalAmount":1}],"totalAmount":2})", nullptr},  // data is the document
      {R"({"data":null,"totalAmount":2})", nullptr},
      {R"({"error":"not found"})", nullptr},
      {R"([{"totalAmount":1}])", nullptr},
      {R"("text")", nullptr},
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    const auto details = read_document_details(json::parse(c.answer));
    if (!c.line) {
      EXPECT_FALSE(details) << c.answer;
      continue;
    }
    // ASSERT rather than EXPECT, so the dereference below never runs on an empty result.
    ASSERT_TRUE(details) << c.answer;
    EXPECT_EQ(document_line(*details), c.line) << c.answer;
  }
}

}  // namespace
}  // namespace vandrel
