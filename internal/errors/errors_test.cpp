// Error values: absence as success, errno texts as this program words them,
// the composed messages and the shared sentinels compared by identity.
#include "errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace errors {
namespace {

TEST(ErrorTest, AbsentIsSuccessAndPresentCarriesItsMessage) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.Message(), "");
  Error failure = Error::New("boom");
  EXPECT_TRUE(failure);
  EXPECT_EQ(failure.Message(), "boom");
}

TEST(ErrorTest, DistinguishedValuesAreComparedByIdentityNotText) {
  Error copy = EndOfStream();
  EXPECT_TRUE(copy.Is(EndOfStream()));
  // Same text, different value: a message that merely reads "EOF" is not end of stream.
  EXPECT_FALSE(Error::New("EOF").Is(EndOfStream()));
  EXPECT_FALSE(UnexpectedEndOfStream().Is(EndOfStream()));
  EXPECT_FALSE(Error().Is(EndOfStream()));
  EXPECT_TRUE(Error().Is(Error()));

  EXPECT_EQ(EndOfStream().Message(), "EOF");
  EXPECT_EQ(UnexpectedEndOfStream().Message(), "unexpected EOF");
  EXPECT_EQ(ShortWrite().Message(), "short write");
  EXPECT_EQ(InvalidWriteResult().Message(), "invalid write result");
}

TEST(ErrnoTextTest, LowerCasesOnlyWordsNotAcronyms) {
  struct Case {
    int errnum;
    const char* want;
  };
  const Case cases[] = {
      {EADDRINUSE, "address already in use"},
      {ECONNRESET, "connection reset by peer"},
      {ENOSPC, "no space left on device"},
      {EPIPE, "broken pipe"},
      {EMFILE, "too many open files"},
      {ETIMEDOUT, "connection timed out"},
      {EACCES, "permission denied"},
      {ECONNABORTED, "software caused connection abort"},
      // An acronym keeps its capitals.
      {EDOTDOT, "RFS specific error"},
      {0, "success"},
      {99999, "errno 99999"},
      {-3, "errno -3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoText(c.errnum), c.want) << "errno " << c.errnum;
  }
}

TEST(ErrorTest, ComposedTexts) {
  EXPECT_EQ(Error::FromErrno("bind", EADDRINUSE).Message(), "bind: address already in use");
}

}  // namespace
}  // namespace errors
