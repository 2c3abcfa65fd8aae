// The transfer plug-in loader over two stand-in libraries: all fifteen entries in order, a
// library missing the twelfth, uninstalling and installing again, and the extended table.
#include <gtest/gtest.h>

#include <veksys/transferplug.h>

namespace {

// Loads small real libraries through the installer and calls back through the tables it fills.
// Each library entry returns its own position, so calling a slot shows which function landed
// there. The tests view a table as a plain array of pointers, and some plant a marker beforehand
// to tell an untouched slot from a cleared one.
const char* const kFull = VEKSYS_TESTLIB_DIR "/transfer_full_testlib";
const char* const kNoDeltaSave = VEKSYS_TESTLIB_DIR "/transfer_nodeltasave_testlib";
constexpr int kEntryCount = 15;

// Views the struct as an array, which holds only while its members are function pointers in table
// order without padding. The static_assert in the first test checks the size; index 11 is then the
// twelfth entry.
QELSysTransferFunction* Entries(QELSysTransferPlugStruct& table) {
  return reinterpret_cast<QELSysTransferFunction*>(&table);
}

// Each stand-in entry answers its place in the table, from 1.
int Call(QELSysTransferFunction entry) { return reinterpret_cast<int (*)()>(entry)(); }

// Its own address serves as a non-null value that neither library supplies, so a slot still equal
// to it was not written.
QELSysTransferFunction Marker() { return reinterpret_cast<QELSysTransferFunction>(&Marker); }

TEST(TransferPlug, FillsAllFifteenInOrder) {
  static_assert(sizeof(QELSysTransferPlugStruct) == kEntryCount * sizeof(QELSysTransferFunction));
  QELSysTransferPlugStruct table{};
  ASSERT_EQ(QELSysTransferInstall(&table, kFull), 0);
  for (int i = 0; i < kEntryCount; ++i) {
    ASSERT_NE(Entries(table)[i], nullptr) << i;
    EXPECT_EQ(Call(Entries(table)[i]), i + 1);
  }
  EXPECT_EQ(QELSysTransferUninstall(&table), 0);
  for (int i = 0; i < kEntryCount; ++i) EXPECT_EQ(Entries(table)[i], nullptr) << i;
  ASSERT_EQ(QELSysTransferInstall(&table, kFull), 0);  // again, from the library already loaded
  EXPECT_EQ(Call(table.QELSysTransferPatchFina), 15);
}

TEST(TransferPlug, StopsAtTheFirstMissingEntry) {
  QELSysTransferPlugStruct table;
  for (int i = 0; i < kEntryCount; ++i) Entries(table)[i] = Marker();
  EXPECT_EQ(QELSysTransferInstall(&table, kNoDeltaSave), -1);
  // Indexes 0 to 10 were filled before the twelfth lookup failed, so a failed install leaves a
  // partly filled table, not an empty one.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(Call(Entries(table)[i]), i + 1) << i;
  EXPECT_EQ(table.QELSysTransferDeltaSave, nullptr);
  for (int i = 12; i < kEntryCount; ++i) EXPECT_EQ(Entries(table)[i], Marker()) << i;  // untouched

  QELSysTransferPlugStruct missing{};
  EXPECT_EQ(QELSysTransferInstall(&missing, VEKSYS_TESTLIB_DIR "/no_such_transfer_testlib"), -1);
  EXPECT_EQ(missing.QELSysTransferObjectCreate, nullptr);
}

TEST(TransferPlug, RefusesNullArguments) {
  QELSysTransferPlugStruct table;
  for (int i = 0; i < kEntryCount; ++i) Entries(table)[i] = Marker();
  EXPECT_EQ(QELSysTransferInstall(nullptr, kFull), -1);
  EXPECT_EQ(QELSysTransferInstall(&table, nullptr), -1);
  EXPECT_EQ(table.QELSysTransferObjectCreate, Marker());
  EXPECT_EQ(QELSysTransferUninstall(static_cast<QELSysTransferPlugStruct*>(nullptr)), -1);
  QELSysTransferPlugStructEx extended{};
  extended.QELSysTransferObjectCreate = Marker();
  EXPECT_EQ(QELSysTransferInstall(extended, nullptr), -1);
  EXPECT_EQ(extended.QELSysTransferObjectCreate, Marker());
}

TEST(TransferPlug, ExtendedTableHoldsObjectCreateApart) {
  QELSysTransferPlugStructEx table{};
  ASSERT_EQ(QELSysTransferInstall(table, kFull), 0);
  ASSERT_NE(table.QELSysTransferObjectCreate, nullptr);
  EXPECT_EQ(Call(table.QELSysTransferObjectCreate), 1);
  EXPECT_EQ(table.plug.QELSysTransferObjectCreate, nullptr);
  // Starts at 1 because slot 0 of the inner table is null here, and calling through it would
  // crash.
  for (int i = 1; i < kEntryCount; ++i) EXPECT_EQ(Call(Entries(table.plug)[i]), i + 1) << i;
  EXPECT_EQ(QELSysTransferUninstall(table), 0);
  EXPECT_EQ(table.QELSysTransferObjectCreate, nullptr);
  for (int i = 0; i < kEntryCount; ++i) EXPECT_EQ(Entries(table.plug)[i], nullptr) << i;

  // When the inner install fails, the first entry stays in the inner table; it reaches the outer
  // field only on success.
  QELSysTransferPlugStructEx partial{};
  EXPECT_EQ(QELSysTransferInstall(partial, kNoDeltaSave), -1);
  EXPECT_EQ(partial.QELSysTransferObjectCreate, nullptr);  // the inner result, nothing more
  EXPECT_NE(partial.plug.QELSysTransferObjectCreate, nullptr);
}

}  // namespace
