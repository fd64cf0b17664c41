// Small documents that ask for much get the literal walk's answer, and in a
// plain build a call on each stays within its memory bound. Their seconds
// against the literal walk's are measured in the size benchmark.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "amplification_documents.h"
#include "documents/instance_decoder.h"
#include "documents/solution_encoder.h"
#include "planner/insertion_heuristics.h"

namespace {

std::string answer(const std::string& document, ScoringEngine engine) {
  auto [instance, decodeError] = deserializeInstance(document.c_str());
  if (decodeError) return *decodeError;
  auto [solution, error] = InsertionHeuristics(std::move(instance), engine);
  if (error) return *error;
  return serializeSolution(solution);
}

// Sanitizers multiply memory; their builds check the answers only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MeasuresMemory = false;
#else
constexpr bool MeasuresMemory = true;
#endif

TEST(Amplification, SmallDocumentsGetTheLiteralAnswerWithinTheMemoryBound) {
  for (const AmplificationDocument& document : amplificationDocuments()) {
    SCOPED_TRACE(document.name);
    const std::string text = document.make();
    const std::string literal = answer(text, ScoringEngine::Literal);
    EXPECT_EQ(answer(text, ScoringEngine::Fast), literal);
    EXPECT_EQ(literal.find("out of memory"), std::string::npos);
    if (!MeasuresMemory) continue;
    const long peakKiB = documentPeakKiB(
        document.make, [](const std::string& doc) { return !answer(doc, ScoringEngine::Fast).empty(); });
    ASSERT_GE(peakKiB, 0) << "the measuring child failed";
    EXPECT_LE(static_cast<std::uint64_t>(peakKiB) * 1024, amplificationMemoryBound(text.size()));
  }
}

}  // namespace
