// Memory, string and list routines, with their unusual edge semantics.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/mem.h"

// The length comes before the value, the reverse of memset; both are integers, so swapped
// arguments would still compile. Of 0x1AB only 0xAB is stored, and the two 9s past the length show
// that nothing beyond it is written.
TEST(HostMem, SetTakesPointerLengthValueAndUsesTheLowByte) {
  unsigned char buffer[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(HOST_Mem_Set(buffer, 4, 0x1AB), buffer);
  EXPECT_EQ(std::vector<int>(buffer, buffer + 6), (std::vector<int>{0xAB, 0xAB, 0xAB, 0xAB, 9, 9}));
}

// Each direction breaks a different naive loop. Copying upwards byte by byte would turn the first
// move into "ababab", because the source's tail is overwritten before it is read; copying
// downwards would turn the second into "cdcdcd".
TEST(HostMem, MoveHandlesOverlap) {
  char text[] = "abcdef";
  EXPECT_EQ(HOST_Mem_Move(text + 2, text, 4), text + 2);
  EXPECT_STREQ(text, "ababcd");
  HOST_Mem_Move(text, text + 2, 4);
  EXPECT_STREQ(text, "abcdcd");
}

TEST(HostMem, AllocateAndFree) {
  void* block = HOST_Mem_Allocate(100);
  ASSERT_NE(block, nullptr);
  HOST_Mem_Free(block);
  HOST_Mem_Free(nullptr);
}

// The count is exact: a short source is filled up to it with NULs, while a source that reaches it
// gets no terminator, so the caller must add one before using the result as a C string.
TEST(HostStr, NCopyPadsShortSourcesAndLeavesLongOnesUnterminated) {
  char buffer[8];
  std::memset(buffer, 'x', sizeof buffer);
  HOST_Str_NCopy(buffer, "ab", 5);
  // The explicit length 8 keeps the embedded NULs in the comparison; without it both strings would
  // end after "ab" and the padding would go unchecked.
  EXPECT_EQ(std::string(buffer, 8), std::string("ab\0\0\0xxx", 8));
  std::memset(buffer, 'x', sizeof buffer);
  HOST_Str_NCopy(buffer, "abcdefgh", 4);
  EXPECT_EQ(std::string(buffer, 8), "abcdxxxx");
}

TEST(HostStr, LengthAndCompare) {
  EXPECT_EQ(HOST_Str_Length(""), 0u);
  EXPECT_EQ(HOST_Str_Length("abc"), 3u);
  EXPECT_EQ(HOST_Str_NCompare("abc", "abd", 2), 0);
  EXPECT_LT(HOST_Str_NCompare("abc", "abd", 3), 0);
  // 0xF0 is 240 as an unsigned byte and sorts after 'a' (97); as a signed char it would be -16 and
  // sort before it.
  EXPECT_GT(HOST_Str_NCompare("\xF0", "a", 1), 0);  // unsigned bytes
  EXPECT_EQ(HOST_Str_NCompare("ab", "ab", 10), 0);  // stops at the NUL
  EXPECT_LT(HOST_Str_NCompare("ab", "abc", 10), 0);
}

TEST(HostString, IToA) {
  // Twelve bytes fit the longest result exactly: the 11 characters of "-2147483648" plus the NUL,
  // which the returned length leaves out.
  char buffer[12];
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"}, {-5, "-5"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) {
    EXPECT_EQ(HOST_String_IToA(buffer, c.value), int32_t(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
}

// One character that is not a digit, even a sign or a leading space, makes the whole result 0, so
// callers can't tell rejected text from a real "0".
TEST(HostString, AToIAcceptsOnlyAllDigitText) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"", 0},     {"12a", 0}, {" 12", 0}, {"+5", 0},
               {"-5", 0},   {"0", 0},   {"007", 7}, {"2147483647", 2147483647},
               {"123", 123}};
  for (const auto& c : cases) EXPECT_EQ(HOST_String_AToI(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(HOST_String_AToI(nullptr), 0);
  // 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(HOST_String_AToI("4294967297"), 1);  // wraps in 32 bits
}

// Both letter cases count as digits, but a "0x" prefix does not: its 'x' rejects the whole text.
TEST(HostString, HToIAcceptsOnlyAllHexText) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"ff", 255}, {"FF", 255}, {"7fffffff", 2147483647}, {"g", 0}, {"0x1f", 0}, {"", 0}, {"1A", 26}};
  for (const auto& c : cases) EXPECT_EQ(HOST_String_HToI(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(HOST_String_HToI(nullptr), 0);
}

// The parts around the point are judged separately. An integer part with a stray character counts
// as 0 while the fraction survives, so "a.5" and "-1.5" both give 0.5; a fraction ends at its
// first bad character, so "1.2x5" gives 1.2.
TEST(HostString, AToF) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"3.25", 3.25}, {"3.", 3},          {".5", 0.5},  {"12", 12},    {"1.2x5", 1.2},
               {"1.x", 1},     {"0.0001", 0.0001}, {"a.5", 0.5}, {"-1.5", 0.5}, {"", 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(HOST_String_AToF(c.text), c.value) << '"' << c.text << '"';
  EXPECT_EQ(HOST_String_AToF(nullptr), 0.0);
}

// The digit count is an upper limit: 0.125 cut to 2 digits is "0.12", and 2.5 with 3 gets no
// padding zeros. A whole number has no point, yet 1.5 with 0 or -1 digits keeps a bare one. An
// integer part too large for int32_t is capped at 2147483647.
TEST(HostString, FToATruncatesDigits) {
  const struct {
    int32_t digits;
    double value;
    const char* text;
  } cases[] = {{3, 2.5, "2.5"},   {2, 0.125, "0.12"}, {4, 7.0, "7"}, {0, 1.5, "1."},         {3, -0.25, "-0.25"},
               {3, -2.5, "-2.5"}, {-1, 1.5, "1."},    {2, 0.0, "0"}, {1, 3e12, "2147483647"}};
  for (const auto& c : cases) {
    char buffer[64];
    HOST_String_FToA(buffer, c.digits, c.value);
    EXPECT_STREQ(buffer, c.text) << c.value << " with " << c.digits;
  }
  HOST_String_FToA(nullptr, 3, 1.5);
}

// The limit is the number of characters examined, so 'y' at index 2 needs a limit of 3. The search
// also ends at the NUL, which makes larger limits harmless. FindChar can find the terminator
// itself, whereas Chr returns null for it.
TEST(HostString, CharacterSearches) {
  const char* text = "wxy";
  EXPECT_EQ(HOST_String_FindChar('x', text, 3), 1);
  EXPECT_EQ(HOST_String_FindChar('y', text, 2), -1);
  EXPECT_EQ(HOST_String_FindChar(0, text, 10), 3);
  EXPECT_EQ(HOST_String_FindChar('w', text, 0), -1);
  EXPECT_EQ(HOST_String_FindChar('z', text, 10), -1);
  EXPECT_EQ(HOST_String_FindChar('w', nullptr, 10), -1);
  EXPECT_EQ(HOST_String_Chr(text, 'x'), text + 1);
  EXPECT_EQ(HOST_String_Chr(text, 0), nullptr);
  EXPECT_EQ(HOST_String_NChr(text, 'y', 2), nullptr);
  EXPECT_EQ(HOST_String_NChr(text, 'y', 3), text + 2);
  EXPECT_EQ(HOST_String_NChr(text, 'y', 100), text + 2);
}

namespace {

// Collects the list's values through the iterator; every element must point to an int. A null
// cursor means both "start" and "finished", hence the test at the bottom of the loop. An empty
// list yields null data and leaves the cursor null, so the result is empty.
std::vector<int> Elements(HOST_Mem_LinkedList* head) {
  std::vector<int> out;
  HOST_Mem_LinkedList* cursor = nullptr;
  do {
    if (int* value = static_cast<int*>(HOST_Mem_LinkedList_Node_Iterate_Next(head, &cursor))) out.push_back(*value);
  } while (cursor);
  return out;
}

}  // namespace

// The position is given by an element's data pointer, not by a node or a value, which is why the
// pointers returned by AttachCopy are kept for later inserts.
TEST(HostList, AttachPlacesElementsByTheBeforeArgument) {
  HOST_Mem_LinkedList* list = HOST_Mem_LinkedList_Construct();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(Elements(list).empty());
  int values[] = {1, 2, 3};
  int* first = static_cast<int*>(HOST_Mem_LinkedList_Node_AttachCopy(list, nullptr, &values[0], sizeof(int)));
  HOST_Mem_LinkedList_Node_AttachCopy(list, nullptr, &values[1], sizeof(int));
  int* third = static_cast<int*>(HOST_Mem_LinkedList_Node_AttachCopy(list, nullptr, &values[2], sizeof(int)));
  EXPECT_NE(first, &values[0]);  // a private copy
  EXPECT_EQ(Elements(list), (std::vector<int>{1, 2, 3}));

  int four = 4;
  HOST_Mem_LinkedList_Node_Attach(list, nullptr, &four);  // NULL: appended
  EXPECT_EQ(Elements(list), (std::vector<int>{1, 2, 3, 4}));

  int zero = 0;
  // The head pointer is passed by value, so `list` must remain the valid head even when an element
  // goes in front of the first one.
  HOST_Mem_LinkedList_Node_Attach(list, first, &zero);  // before the head's data: first
  EXPECT_EQ(Elements(list), (std::vector<int>{0, 1, 2, 3, 4}));

  int five = 5;
  HOST_Mem_LinkedList_Node_AttachCopy(list, third, &five, sizeof(int));  // in front of a middle node
  EXPECT_EQ(Elements(list), (std::vector<int>{0, 1, 2, 5, 3, 4}));

  int unknown = 9;
  HOST_Mem_LinkedList_Node_Attach(list, &unknown, &unknown);  // no match: appended
  EXPECT_EQ(Elements(list), (std::vector<int>{0, 1, 2, 5, 3, 4, 9}));
  HOST_Mem_LinkedList_Destruct(list);  // frees the owned copies only (ASan checks)
}

// The cursor turns null in the same call that returns the last element, so a caller must use the
// element before testing the cursor. Comparing addresses also shows that Attach stores the
// caller's pointer, not a copy.
TEST(HostList, IterationProtocol) {
  HOST_Mem_LinkedList* list = HOST_Mem_LinkedList_Construct();
  int a = 1, b = 2;
  HOST_Mem_LinkedList_Node_Attach(list, nullptr, &a);
  HOST_Mem_LinkedList_Node_Attach(list, nullptr, &b);
  HOST_Mem_LinkedList* cursor = nullptr;
  EXPECT_EQ(HOST_Mem_LinkedList_Node_Iterate_Next(list, &cursor), &a);
  EXPECT_NE(cursor, nullptr);
  EXPECT_EQ(HOST_Mem_LinkedList_Node_Iterate_Next(list, &cursor), &b);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(HOST_Mem_LinkedList_Node_Iterate_Next(list, &cursor), &a);  // starts again
  EXPECT_EQ(HOST_Mem_LinkedList_Node_Iterate_Next(list, nullptr), &a);  // no cursor: head
  HOST_Mem_LinkedList_Destruct(list);
  HOST_Mem_LinkedList_Destruct(nullptr);
}

// The arguments are the address of the head pointer, the node before the target and the target.
// The head pointer is passed by address because deleting the first node changes it; a null target
// means the head.
TEST(HostList, DeleteNodes) {
  HOST_Mem_LinkedList* list = HOST_Mem_LinkedList_Construct();
  int values[] = {1, 2, 3};
  for (int& v : values) HOST_Mem_LinkedList_Node_AttachCopy(list, nullptr, &v, sizeof(int));
  HOST_Mem_LinkedList_DeleteNode(&list, list, list->next);  // the middle one
  EXPECT_EQ(Elements(list), (std::vector<int>{1, 3}));
  HOST_Mem_LinkedList_DeleteNode(&list, nullptr, nullptr);  // the head
  EXPECT_EQ(Elements(list), (std::vector<int>{3}));
  // Deleting the last node leaves `list` null, so there is nothing left to destruct.
  HOST_Mem_LinkedList_DeleteNode(&list, nullptr, list);  // the only node
  EXPECT_EQ(list, nullptr);
}
