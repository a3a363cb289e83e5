// The command form of the catalog transaction on a real catalog file: a folder command's body
// that calls the catalog's own multi-statement operations changes all of its rows or none, and
// its errors are texts.
#include "app/lib/catalog/catalog_steps.h"

#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

// The test framework builds a new fixture object for each test, so a folder hidden in one test is
// not seen by the next.
class CatalogSteps : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the folder must stay declared
    // above the catalog: it exists when the file is opened and outlives the open catalog.
    test_support::TempDir temp{"tervix-catalog-steps", test_support::TempStorage::Memory};
    catalog::Catalog catalog = catalog::Catalog::open(temp.path() / "catalog.sqlite").value();

    // Asks the catalog again on each call, so the answer is its state after the transaction has
    // ended.
    bool hidden(const std::string& path) { return catalog.hidden_folders().value().contains(path); }
};

TEST_F(CatalogSteps, HidingAndASecondWriteCommitTogether) {
    auto done = in_catalog_transaction_text(
        catalog.connection(), [&](sqlite3*) -> std::expected<std::int64_t, std::string> {
            // The body ignores the raw handle it is given and calls the catalog's own operations.
            // They use the same connection, so both writes belong to the one transaction.
            auto n = catalog.hide_folder("/photos/a");
            if (!n) return std::unexpected(db_error_to_string(n.error()));
            if (auto m = catalog.set_meta("session:active_folder", "/photos"); !m)
                return std::unexpected(db_error_to_string(m.error()));
            return *n;
        });
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(hidden("/photos/a"));
    EXPECT_EQ(catalog.get_meta("session:active_folder").value(), "/photos");
}

TEST_F(CatalogSteps, WhenTheSecondStepFailsNeitherChangeRemains) {
    auto failed = in_catalog_transaction_text(
        catalog.connection(), [&](sqlite3*) -> std::expected<std::int64_t, std::string> {
            if (auto n = catalog.hide_folder("/photos/a"); !n)
                return std::unexpected(db_error_to_string(n.error()));
            // Hiding has already succeeded here. Returning an error, not a failing SQL statement,
            // is what ends the transaction without its changes.
            return std::unexpected(std::string("the session keys could not be read"));
        });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the session keys could not be read");
    EXPECT_FALSE(hidden("/photos/a"));
}

TEST_F(CatalogSteps, ACatalogFailureBecomesItsSentence) {
    const catalog::CatalogError error = catalog::CatalogError::image_not_found("img_1");
    EXPECT_EQ(db_error_to_string(error), error.message());
    EXPECT_FALSE(db_error_to_string(error).empty());
}

}  // namespace
}  // namespace tervix::app
