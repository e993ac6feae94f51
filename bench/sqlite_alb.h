// The SQLite yardstick's shared pieces: a statement run or the benchmark ended,
// and the recording table with the indexes that stand for the store's keys.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace vox::bench {

inline void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err);
    std::exit(1);
  }
}

// The recording table: the record number as rowid, a unique index for
// ALB:NUM_KEY, one on the folded artist and number for ALB:GRP_KEY and one on
// the recording name for ALB:ALBUM_KEY.
inline constexpr const char* kAlbSchema =
    "CREATE TABLE alb(rn INTEGER PRIMARY KEY, tape_num INTEGER, rec_type TEXT, group_name TEXT,"
    " album_name TEXT, order_num TEXT, year INTEGER, reorder TEXT, notes TEXT);"
    "CREATE UNIQUE INDEX num_key ON alb(tape_num);"
    "CREATE INDEX grp_key ON alb(upper(group_name), tape_num);"
    "CREATE INDEX album_key ON alb(album_name);";

}  // namespace vox::bench
