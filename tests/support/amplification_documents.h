#pragma once

// Small documents that ask for much: tall matrices whose rows the plans never
// reach, large fleets, a node with very many windows, many copies of one
// delivery, one very long row. The planner's memory and time must follow the
// work the plans read, not the shape of the document; the size benchmark
// measures each against its bound and the amplification test checks the
// answers and the memory.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// A field of /proc/self/status in KiB, or -1.
inline long statusKiB(const char* field) {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::strncmp(line, field, length) == 0) value = std::strtol(line + length, nullptr, 10);
  }
  std::fclose(status);
  return value;
}

struct AmplificationDocument {
  const char* name;
  std::string (*make)();
};

namespace amplification {

inline std::string joined(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

inline std::string repeated(std::string_view piece, std::size_t count, std::string_view separator) {
  std::string text;
  text.reserve(count * (piece.size() + separator.size()));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text.append(separator);
    text.append(piece);
  }
  return text;
}

// One courier at node 0 carrying a parcel for node 1, over `rows` empty rows:
// the first trial reads the missing leg 0 -> 1.
inline std::string emptyRows(std::size_t rows) {
  return joined({R"({"num_plans_to_create":1,"starts":[0],"deliveries_in_progress":[[0,1]],)",
                 R"("car_duration_matrix":[)", repeated("[]", rows, ","), "]}"});
}

inline std::string twentyThousandEmptyRows() { return emptyRows(20000); }
inline std::string millionEmptyRows() { return emptyRows(1000000); }

// 200,000 rows of which rows 0 to 2 hold 200,000 entries each.
inline std::string tallSparseMatrix() {
  const std::string full = joined({"[", repeated("7", 200000, ","), "]"});
  return joined({R"({"num_plans_to_create":1,"starts":[0],"deliveries_not_started":[[1,2]],)",
                 R"("car_duration_matrix":[)", full, ",", full, ",", full, ",",
                 repeated("[]", 200000 - 3, ","), "]}"});
}

// Couriers at nodes 0 and 49,999 of a 50,000-row matrix; only rows 0, 1, 2
// and 49,999 hold entries, three each.
inline std::string farApartStarts() {
  return joined({R"({"num_plans_to_create":2,"starts":[0,49999],"deliveries_not_started":[[1,2],[2,1]],)",
                 R"("car_duration_matrix":[[0,5,9],[5,0,4],[9,4,0],)", repeated("[]", 49996, ","),
                 ",[6,3,8]]}"});
}

// `couriers` couriers, all at node 0, and one delivery.
inline std::string fleetAtOneNode(std::size_t couriers) {
  return joined({R"({"num_plans_to_create":)", std::to_string(couriers), R"(,"starts":[)",
                 repeated("0", couriers, ","),
                 R"(],"deliveries_not_started":[[1,2]],"car_duration_matrix":[[0,5,9],[5,0,4],[9,4,0]]})"});
}

inline std::string fleetOf65536() { return fleetAtOneNode(65536); }
inline std::string fleetOf2To20() { return fleetAtOneNode(std::size_t{1} << 20); }

// Node 1 holds 100,000 windows and is the drop of three deliveries.
inline std::string nodeWithManyWindows() {
  std::string windows;
  windows.reserve(100000 * 72);
  for (std::int64_t w = 0; w < 100000; ++w) {
    if (w > 0) windows += ',';
    const std::int64_t from = w % 97;
    windows.append(R"({"node":1,"is_hard":false,"from_time":)").append(std::to_string(from));
    windows.append(R"(,"to_time":)").append(std::to_string(from + w % 31));
    windows.append(R"(,"weight":)").append(std::to_string(1 + w % 3)).append("}");
  }
  return joined({R"({"num_plans_to_create":1,"starts":[0],"deliveries_in_progress":[[0,1]],)",
                 R"("deliveries_not_started":[[2,3],[2,1],[3,1]],)",
                 R"("car_duration_matrix":[[0,5,9,4],[5,0,4,7],[9,4,0,3],[4,7,3,0]],"node_time_windows":[)",
                 windows, "]}"});
}

// 100,000 copies of one delivery whose drop node the courier's previous plan
// already holds: every copy is set aside.
inline std::string copiesOfOneDelivery() {
  return joined({R"({"num_plans_to_create":1,"starts":[0],"previous_plans":[[2]],"deliveries_not_started":[)",
                 repeated("[1,2]", 100000, ","), R"(],"car_duration_matrix":[[0,5,9],[5,0,4],[9,4,0]]})"});
}

// One row of 10,000,000 entries; the delivery's drop is its last column.
inline std::string tenMillionEntryRow() {
  return joined({R"({"num_plans_to_create":1,"starts":[0],"deliveries_not_started":[[0,9999999]],)",
                 R"("car_duration_matrix":[[)", repeated("0", 10000000, ","), "]]}"});
}

}  // namespace amplification

inline std::vector<AmplificationDocument> amplificationDocuments() {
  using namespace amplification;
  return {
      {"1 parcel under way, 20,000 empty rows", twentyThousandEmptyRows},
      {"1 parcel under way, 1,000,000 empty rows", millionEmptyRows},
      {"200,000 rows, rows 0-2 full", tallSparseMatrix},
      {"2 couriers at nodes 0 and 49,999", farApartStarts},
      {"65,536 couriers at one node", fleetOf65536},
      {"2^20 couriers at one node", fleetOf2To20},
      {"one node with 100,000 windows", nodeWithManyWindows},
      {"100,000 copies of one delivery", copiesOfOneDelivery},
      {"10,000,000-entry row", tenMillionEntryRow},
  };
}

// Peak memory a call may take on a document of `inputBytes` bytes.
inline std::uint64_t amplificationMemoryBound(std::size_t inputBytes) {
  return (std::uint64_t{64} << 20) + 10 * std::uint64_t{inputBytes};
}

// The peak resident memory, in KiB, that `work` adds to a process holding
// the document: a child makes the document, resets its peak, runs the work
// and reports the peak above what it held before; -1 when that failed.
template <typename Work>
long documentPeakKiB(std::string (*make)(), const Work& work) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(report[0]);
    std::string document = make();
    ::malloc_trim(0);  // what making the document freed must not serve the call unseen
    long added = -1;
    if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
      const bool cleared = std::fputs("5", reset) >= 0;  // 5: reset the peak to the current size
      if (std::fclose(reset) == 0 && cleared) {
        const long before = statusKiB("VmRSS:");
        const bool ok = work(document);
        const long peak = statusKiB("VmHWM:");
        if (ok && before >= 0 && peak >= before) added = peak - before;
      }
    }
    const bool sent = ::write(report[1], &added, sizeof added) == sizeof added;
    std::_Exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  long added = -1;
  if (::read(report[0], &added, sizeof added) != sizeof added) added = -1;
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return added;
}
