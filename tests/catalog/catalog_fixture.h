// Small helpers shared by the catalog tests: a scratch folder, a catalog in
// it, rows added through the catalog's own calls, and a second raw
// connection for setting up states the calls cannot make.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/catalog_query.h"
#include "orv_list.h"

namespace catalog_test {

// Owns one uniquely named folder in the system's temporary directory and removes it with its
// contents on destruction. Declare it before whatever opens files in it, so that those are closed
// first.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vrel-catalog-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable buffer that ends
        // in a null byte.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~ScratchDir()
    {
        // The error_code form keeps a failed removal from throwing out of the destructor. An empty
        // path_ means that mkdtemp made no folder.
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A missing file reads as an empty string, just like an empty one. Checks on the write-ahead log
// depend on this, since SQLite may delete or truncate that file.
inline std::string read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Raw connection; every statement must succeed.
class Raw {
public:
    explicit Raw(const std::string &path) { sqlite3_open(path.c_str(), &db_); }
    ~Raw() { sqlite3_close(db_); }
    void exec(const std::string &sql)
    {
        char *err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // First column of every row, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string &sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        // s stays null when the statement does not compile, which skips the loop and gives no
        // rows.
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            // This text is valid only until the next step, so it is copied into a string at once.
            const unsigned char *t = sqlite3_column_text(s, 0);
            out.push_back(t ? (const char *)t : "NULL");
        }
        sqlite3_finalize(s);
        return out;
    }
    // Gives an empty string when there is no row, so comparing with "" asserts that a query finds
    // nothing.
    std::string one(const std::string &sql)
    {
        auto c = column(sql);
        return c.empty() ? "" : c[0];
    }
    sqlite3 *db() { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// Gives each test its own empty catalog. TearDown closes it before dir, a member, is destroyed and
// removes the files.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("catalog.db");
        int code = -1;
        cat = catalog_open(path.c_str(), &code);
        ASSERT_NE(cat, nullptr);
        ASSERT_EQ(code, 0);
    }
    void TearDown() override { catalog_close(&cat); }

    int64_t folder(const std::string &p)
    {
        int64_t id = 0;
        EXPECT_EQ(catalog_folder_id(cat, p.c_str(), &id), 0);
        return id;
    }
    // Registers a photograph and returns its version-0 row id.
    int64_t add(int64_t folder_id, const std::string &name, int64_t size = 1, int64_t mtime = 1)
    {
        CATALOG_ENTRY e{};
        e.folder_id = folder_id;
        snprintf(e.name, sizeof e.name, "%s", name.c_str());
        e.size = size;
        e.mtime = mtime;
        EXPECT_EQ(catalog_put(cat, &e), 0) << name;
        return e.id;
    }
    CATALOG_ENTRY get(int64_t id)
    {
        CATALOG_ENTRY e{};
        EXPECT_EQ(catalog_get(cat, id, &e), 0) << id;
        return e;
    }
    std::vector<std::string> names(const CATALOG_FILTER *f)
    {
        LIST *l = new_generic_list(0);
        EXPECT_EQ(catalog_query(cat, f, l), 0);
        std::vector<std::string> out;
        list_foreach(n, l)
        {
            auto *e = (CATALOG_ENTRY *)n->ptr;
            // Copies carry their version: version 2 of a.nef is listed as a.nef#2, version 0 as
            // plain a.nef.
            out.push_back(e->version ? std::string(e->name) + "#" + std::to_string(e->version) : e->name);
        }
        list_destroy(&l);
        return out;
    }
    int64_t count(const CATALOG_FILTER *f)
    {
        // Starts at -1 so that a count that was never written cannot pass for zero rows.
        int64_t n = -1;
        EXPECT_EQ(catalog_count(cat, f, &n), 0);
        return n;
    }

    ScratchDir dir;
    std::string path;
    CATALOG *cat = nullptr;
};

} // namespace catalog_test
