// The doctor_findings and doctor_suppressions tables, through the store's
// lock and its statement helpers.
#include "doctor/store.hpp"

#include <algorithm>
#include <atomic>

#include "runtime/runtime.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::doctor {

using store::Db;
using store::read_data;
using store::Row;

namespace {

// A finding found again under a new id takes over the row of its
// fingerprint; the row takes the new id too, so that the id the record
// carries is the id that finds it. Its first creation time, rule and
// category stay.
constexpr std::string_view kUpsertFinding =
    "INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, status, "
    "created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "                 ON CONFLICT(project_id, fingerprint) DO UPDATE SET\n"
    "                 id = excluded.id, rule_version = excluded.rule_version, severity = excluded.severity,\n"
    "                 status = excluded.status, updated_at = excluded.updated_at, data = excluded.data";
constexpr std::string_view kUpsertSuppression =
    "INSERT INTO doctor_suppressions (project_id, rule_id, reason, created_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4)\n"
    "                 ON CONFLICT(project_id, rule_id) DO UPDATE SET reason = excluded.reason";

Result<Suppression> read_suppression(const Row& row) {
  auto rule_id = row.text(0);
  if (!rule_id) return fail(rule_id.error());
  auto reason = row.optional_text(1);
  if (!reason) return fail(reason.error());
  return Suppression{std::move(*rule_id), std::move(*reason)};
}

}  // namespace

Result<void> upsert_doctor_finding(Store& store, const DoctorFinding& f) {
  return upsert_doctor_findings(store, std::span(&f, 1));
}

// One commit for a whole scan: a commit per finding is a log flush each,
// seconds for the tens of thousands a large project has.
namespace {

template <class Each>
Result<void> upsert_each(Store& store, std::size_t count, Each&& at) {
  if (count == 0) return {};
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      for (std::size_t i = 0; i < count; ++i) {
        const DoctorFinding& f = at(i);
        const std::string json = codec::write_json(f);
        auto saved = store::execute(db, kUpsertFinding,
                                    {f.id, f.project_id, f.fingerprint, f.rule_id, store::number(f.rule_version),
                                     codec::enum_text(f.category), codec::enum_text(f.severity),
                                     codec::enum_text(f.status), f.created_at, f.updated_at, json});
        if (!saved) return saved;
      }
      return {};
    });
  });
}

}  // namespace

Result<void> upsert_doctor_findings(Store& store, std::span<const DoctorFinding> findings) {
  return upsert_each(store, findings.size(), [&](std::size_t i) -> const DoctorFinding& { return findings[i]; });
}

Result<void> upsert_doctor_findings(Store& store, std::span<const DoctorFinding> findings,
                                    std::span<const std::size_t> which) {
  return upsert_each(store, which.size(), [&](std::size_t i) -> const DoctorFinding& { return findings[which[i]]; });
}

Result<std::optional<DoctorFinding>> get_doctor_finding(Store& store, std::string_view id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM doctor_findings WHERE id = ?1", {id}, read_data<DoctorFinding>);
  });
}

namespace {

// Newest update first; rows of one time keep the order they were first
// stored in. Sorted here rather than by the engine, which would sort each
// row's record with its key and, for a large project, spill them to a file.
template <class R>
bool listed_before(const R& a, const R& b) {
  const std::string_view at = a.finding.updated_at.view(), bt = b.finding.updated_at.view();
  return at != bt ? at > bt : a.rowid < b.rowid;
}

struct Listed {
  std::int64_t rowid = 0;
  DoctorFinding finding;
};

Result<Listed> read_listed(const Row& row) {
  auto finding = read_data<DoctorFinding>(row);
  if (!finding) return fail(finding.error());
  auto rowid = row.integer(2);
  if (!rowid) return fail(rowid.error());
  return Listed{*rowid, std::move(*finding)};
}

constexpr std::string_view kListFindings = "SELECT data, id, rowid FROM doctor_findings WHERE project_id = ?1";
constexpr std::string_view kFindingByRowid = "SELECT data, id, project_id FROM doctor_findings WHERE rowid = ?1";
constexpr std::string_view kCountFindings = "SELECT count(*) FROM doctor_findings WHERE project_id = ?1";
constexpr std::string_view kFindingsListing = "the Doctor's findings";

}  // namespace

Result<std::vector<DoctorFinding>> list_doctor_findings(Store& store, std::string_view project_id,
                                                       store::Unreadable unreadable) {
  auto rows = store.locked([&](Db& db) {
    return store::query_listing(db, {kFindingsListing, 1, unreadable}, kListFindings, {project_id}, read_listed);
  });
  if (!rows) return fail(rows.error());
  std::ranges::sort(*rows, listed_before<Listed>);
  std::vector<DoctorFinding> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(std::move(r.finding));
  return out;
}

Result<std::vector<DoctorFinding>> FindingListing::list(Store& store, std::string_view project_id) {
  auto rows = this->rows(store, project_id);
  if (!rows) return fail(rows.error());
  std::vector<DoctorFinding> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(r->finding);
  return out;
}

Result<FindingListing::Rows> FindingListing::rows(Store& store, std::string_view project_id) {
  const std::scoped_lock hold(mutex_);
  return store.locked([&](Db& db) -> Result<Rows> {
    const auto stamp = store::stamp(db);
    if (!stamp) return fail(stamp.error());
    db.watch("doctor_findings");
    auto changed = db.take_changed("doctor_findings");
    const bool same = kept_ && project_id_ == project_id;
    if (same && stamp_ == *stamp) return rows_;
    project_id_ = std::string(project_id);
    kept_ = false;
    auto read = [&]() -> Result<Rows> {
      // Another connection's commit names no row: then every row is read.
      if (same && stamp_.data_version == stamp->data_version && !changed.overflowed) {
        auto updated = read_changed(db, std::move(changed.rowids));
        if (!updated) return fail(updated.error());
        if (*updated) return std::move(**updated);
      }
      return read_all(db);
    }();
    if (!read) return fail(read.error());
    rows_ = *read;
    stamp_ = *stamp;
    kept_ = true;
    return read;
  });
}

namespace {

template <class Each>
void in_ranges(std::size_t count, Each&& each) {
  const unsigned threads = count < 64 ? 1 : std::clamp(runtime::usable_processors(), 1u, 12u);
  const std::size_t per = (count + threads - 1) / threads;
  std::atomic<std::size_t> next{0};
  runtime::share_work(threads - 1, [&] {
    for (std::size_t r; (r = next.fetch_add(1)) < threads;)
      for (std::size_t i = r * per; i < std::min(count, (r + 1) * per); ++i) each(i);
  });
}

}  // namespace

Result<void> FindingListing::save(Store& store, std::string_view project_id,
                                  std::span<const DoctorFinding* const> findings, std::span<const std::size_t> which) {
  if (which.empty()) return {};
  const std::scoped_lock hold(mutex_);
  const bool keep = kept_ && project_id_ == project_id;
  // Each record written, and read back for the listing, on several threads
  // before the store is held.
  std::vector<std::string> json(which.size());
  std::vector<std::shared_ptr<Kept>> read(keep ? which.size() : 0);
  std::atomic<bool> unread{false};
  in_ranges(which.size(), [&](std::size_t k) {
    json[k] = codec::write_json(*findings[which[k]]);
    if (!keep) return;
    auto back = codec::read_json<DoctorFinding>(json[k]);
    if (back) read[k] = std::make_shared<Kept>(Kept{0, std::move(*back)});
    else unread = true;
  });
  return store.locked([&](Db& db) -> Result<void> {
    auto before = store::stamp(db);
    if (!before) return fail(before.error());
    // A change since the listing was read, or one it has not taken yet: the
    // next listing reads the rows again.
    const bool current = keep && !unread && stamp_ == *before;
    auto saved = store::transaction(db, [&]() -> Result<void> {
      for (std::size_t k = 0; k < which.size(); ++k) {
        const DoctorFinding& f = *findings[which[k]];
        auto row = store::execute(db, kUpsertFinding,
                                  {f.id, f.project_id, f.fingerprint, f.rule_id, store::number(f.rule_version),
                                   codec::enum_text(f.category), codec::enum_text(f.severity),
                                   codec::enum_text(f.status), f.created_at, f.updated_at, json[k]});
        if (!row) return row;
      }
      return {};
    });
    if (!saved) {
      kept_ = false;
      return saved;
    }
    // Each upsert, an insert or an update, named its row, in order.
    auto after = store::stamp(db);
    auto changed = db.take_changed("doctor_findings");
    if (!current || !after || changed.overflowed || changed.rowids.size() != which.size()) {
      kept_ = false;
      return {};
    }
    const std::vector<std::int64_t>& rowids = changed.rowids;
    std::vector<std::int64_t> ours = rowids;
    std::ranges::sort(ours);
    std::erase_if(rows_, [&](const auto& row) { return std::ranges::binary_search(ours, row->rowid); });
    for (std::size_t k = 0; k < which.size(); ++k) {
      read[k]->rowid = rowids[k];
      unreadable_.erase(rowids[k]);
      rows_.push_back(std::move(read[k]));
    }
    std::ranges::sort(rows_, [](const auto& a, const auto& b) { return listed_before(*a, *b); });
    stamp_ = *after;
    return {};
  });
}

Result<FindingListing::Rows> FindingListing::read_all(Db& db) {
  unreadable_.clear();
  // The rows are taken from the engine in order and their records read on
  // several threads: reading the records is most of a whole listing's time,
  // as after a restart, when a scan lists every finding beside its own work.
  struct Taken {
    Result<std::string> data;
    Result<std::int64_t> rowid;
    std::string key;
    std::optional<Result<DoctorFinding>> finding;
  };
  auto all = store::query(db, kListFindings, {project_id_}, [](const Row& row) -> Result<Taken> {
    // The record's bytes as stored: the record reader checks them.
    auto data = row.text_view(0);
    return Taken{data ? Result<std::string>(std::string(*data)) : fail(data.error()), row.integer(2), row.shown(1),
                 std::nullopt};
  });
  if (!all) return fail(all.error());
  std::vector<Taken>& taken = *all;
  in_ranges(taken.size(), [&](std::size_t k) {
    Taken& t = taken[k];
    if (!t.data) return;
    t.finding = store::read_record<DoctorFinding>(*t.data);
    t.data = std::string();
  });
  // A row that does not read is left out and named, in the order of the rows.
  store::LeftOut left_out(db, kFindingsListing);
  Rows rows;
  rows.reserve(taken.size());
  for (Taken& t : taken) {
    const CoreError* why = !t.data       ? &t.data.error()
                           : !*t.finding ? &t.finding->error()
                           : !t.rowid    ? &t.rowid.error()
                                         : nullptr;
    if (why != nullptr) {
      left_out.add(t.key, *why);
      if (t.rowid) unreadable_.insert(*t.rowid);
      continue;
    }
    rows.push_back(std::make_shared<const Kept>(Kept{*t.rowid, std::move(**t.finding)}));
  }
  std::ranges::sort(rows, [](const auto& a, const auto& b) { return listed_before(*a, *b); });
  return rows;
}

// Each changed row goes, or takes its place anew; a count of the project's
// rows (those left out as unreadable too) then shows whether a change was
// not named.
Result<std::optional<FindingListing::Rows>> FindingListing::read_changed(Db& db, std::vector<std::int64_t> rowids) {
  std::ranges::sort(rowids);
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  Rows rows = rows_;
  std::erase_if(rows, [&](const auto& row) { return std::ranges::binary_search(rowids, row->rowid); });
  store::LeftOut left_out(db, kFindingsListing);
  for (const std::int64_t rowid : rowids) {
    unreadable_.erase(rowid);
    auto found = store::query_one(db, kFindingByRowid, {rowid}, [&](const Row& r) -> Result<std::shared_ptr<const Kept>> {
      auto project = r.text_view(2);
      if (!project) return fail(project.error());
      if (*project != project_id_) return std::shared_ptr<const Kept>();
      auto finding = read_data<DoctorFinding>(r);
      if (finding) return std::make_shared<const Kept>(Kept{rowid, std::move(*finding)});
      left_out.add(r.shown(1), finding.error());
      unreadable_.insert(rowid);
      return std::shared_ptr<const Kept>();
    });
    if (!found) return fail(found.error());
    if (!*found || !**found) continue;
    const auto& row = **found;
    rows.insert(std::ranges::upper_bound(rows, row, [](const auto& a, const auto& b) { return listed_before(*a, *b); }),
                row);
  }
  auto counted = store::query_one(db, kCountFindings, {project_id_}, [](const Row& r) { return r.integer(0); });
  if (!counted) return fail(counted.error());
  if (counted->value_or(0) != static_cast<std::int64_t>(rows.size() + unreadable_.size())) return std::optional<Rows>();
  return std::optional<Rows>(std::move(rows));
}

Result<void> upsert_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id,
                                       const std::optional<std::string>& reason) {
  return store.locked([&](Db& db) {
    const std::string now = util::now_rfc3339();
    return store::execute(db, kUpsertSuppression, {project_id, rule_id, store::optional_text(reason), now});
  });
}

Result<std::vector<Suppression>> list_doctor_suppressions(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the Doctor's switched-off rules", 0},
                                "SELECT rule_id, reason FROM doctor_suppressions WHERE project_id = ?1 ORDER BY rule_id",
                                {project_id}, read_suppression);
  });
}

Result<void> delete_doctor_suppression(Store& store, std::string_view project_id, std::string_view rule_id) {
  return store.locked([&](Db& db) {
    return store::execute(db, "DELETE FROM doctor_suppressions WHERE project_id = ?1 AND rule_id = ?2",
                          {project_id, rule_id});
  });
}

}  // namespace zelvador::doctor
