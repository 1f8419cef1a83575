#include <gtest/gtest.h>

#include <cstdint>

#include "platform/posix/standin.h"

namespace {

TEST(FindWindow, FindsARegisteredClassWhateverItsCase) {
  HWND Main = standin::RegisterWindow("FS98MAIN");
  ASSERT_NE(Main, nullptr);
  EXPECT_EQ(FindWindowA("FS98MAIN", nullptr), Main);
  EXPECT_EQ(FindWindowA("fs98main", nullptr), Main);
  EXPECT_EQ(FindWindowA("Fs98Main", ""), Main);
  // Registered windows have no title: a title to match finds none of them.
  EXPECT_EQ(FindWindowA("FS98MAIN", "Flight Simulator"), nullptr);
  EXPECT_EQ(FindWindowA("FS98MAI", nullptr), nullptr);
  EXPECT_EQ(FindWindowA("FS98MAIN2", nullptr), nullptr);
  standin::UnregisterWindow(Main);
  EXPECT_EQ(FindWindowA("FS98MAIN", nullptr), nullptr);
}

TEST(FindWindow, NewestWindowOfAClassIsFoundFirst) {
  HWND Older = standin::RegisterWindow("Twin");
  HWND Newer = standin::RegisterWindow("TWIN");
  ASSERT_NE(Older, Newer);
  EXPECT_EQ(FindWindowA("twin", nullptr), Newer);
  // No class named: any window will do.
  EXPECT_EQ(FindWindowA(nullptr, nullptr), Newer);
  standin::UnregisterWindow(Newer);
  EXPECT_EQ(FindWindowA("twin", nullptr), Older);
  standin::UnregisterWindow(Older);
  EXPECT_EQ(FindWindowA("twin", nullptr), nullptr);
  EXPECT_EQ(FindWindowA(nullptr, nullptr), nullptr);
}

TEST(FindWindow, OddArgumentsFindNothingAndBreakNothing) {
  EXPECT_EQ(standin::RegisterWindow(nullptr), nullptr);
  HWND Main = standin::RegisterWindow("FS98MAIN");
  // A class atom is not a name; unregistering a stranger changes nothing.
  EXPECT_EQ(FindWindowA(reinterpret_cast<LPCSTR>(std::uintptr_t{0xC001}), nullptr), nullptr);
  standin::UnregisterWindow(nullptr);
  standin::UnregisterWindow(reinterpret_cast<HWND>(std::uintptr_t{0x1234}));
  EXPECT_EQ(FindWindowA("FS98MAIN", nullptr), Main);
  standin::UnregisterWindow(Main);
}

}  // namespace
