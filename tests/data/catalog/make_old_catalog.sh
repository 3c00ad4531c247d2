#!/bin/sh
# Builds a catalog as older releases of the program left it, for the upgrade
# tests: make_old_catalog.sh VERSION OUT.db
#   2         files unique on folder and name (no version column), no title,
#             caption or keywords yet, one collection membership
#   2-broken  the same with a stray files_v3 table, so the rebuild fails
#   5         files with versions, title, caption and keywords, but no stack,
#             place or capture milliseconds
set -eu
version=$1
out=$2
rm -f "$out" "$out-wal" "$out-shm"

v2_sql() {
    cat <<'SQL'
CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE files(id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,
  rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0,
  flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0,
  make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL,
  width INTEGER, height INTEGER, captured INTEGER, UNIQUE(folder_id, name));
CREATE TABLE collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
  smart INTEGER NOT NULL DEFAULT 0, rule TEXT);
CREATE TABLE collection_files(
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  PRIMARY KEY(collection_id, file_id));
CREATE INDEX files_folder ON files(folder_id);
INSERT INTO folders(id, path) VALUES(3, '/photos/2019');
INSERT INTO files(id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model,
  lens, iso, aperture, shutter, focal, width, height, captured) VALUES
  (7, 3, 'IMG_0002.CR2', 1000, 1500000000, 4, 2, 1, 1, 'Canon', 'EOS 5D', 'EF 50mm', 400,
   1.8, 0.004, 50, 4368, 2912, 1550000000),
  (9, 3, 'IMG_0010.CR2', 2000, 1500000001, 0, 0, -1, 1, 'Canon', 'EOS 5D', NULL, 100, 8,
   0.5, 24, 4368, 2912, NULL);
INSERT INTO collections(id, name) VALUES(1, 'Best');
INSERT INTO collection_files(collection_id, file_id) VALUES(1, 7);
SQL
}

v5_sql() {
    cat <<'SQL'
CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);
CREATE TABLE files(id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0,
  rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0,
  flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0,
  make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL,
  width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT,
  version INTEGER NOT NULL DEFAULT 0, UNIQUE(folder_id, name, version));
INSERT INTO folders(id, path) VALUES(3, '/photos/2019');
INSERT INTO files(id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model,
  lens, iso, aperture, shutter, focal, width, height, captured, title, caption, keywords,
  version) VALUES
  (7, 3, 'IMG_0002.CR2', 1000, 1500000000, 4, 2, 1, 1, 'Canon', 'EOS 5D', 'EF 50mm', 400,
   1.8, 0.004, 50, 4368, 2912, 1550000000, 'Harbour', 'Boats at dawn', 'sea, boats', 0),
  (8, 3, 'IMG_0002.CR2', 1000, 1500000000, 1, 5, 0, 1, 'Canon', 'EOS 5D', 'EF 50mm', 400,
   1.8, 0.004, 50, 4368, 2912, 1550000000, 'Harbour', 'Boats at dawn', 'sea, boats', 1),
  (9, 3, 'IMG_0010.CR2', 2000, 1500000001, 0, 0, -1, 1, 'Canon', 'EOS 5D', NULL, 100, 8,
   0.5, 24, 4368, 2912, NULL, NULL, NULL, NULL, 0);
SQL
}

case "$version" in
2) { v2_sql; echo "PRAGMA user_version=2;"; } | sqlite3 "$out" ;;
2-broken) { v2_sql; echo "CREATE TABLE files_v3(x); PRAGMA user_version=2;"; } | sqlite3 "$out" ;;
5) { v5_sql; echo "PRAGMA user_version=5;"; } | sqlite3 "$out" ;;
*)
    echo "unknown version $version" >&2
    exit 2
    ;;
esac
