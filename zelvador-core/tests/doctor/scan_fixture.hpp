// Scan inputs for the Doctor's tests: the fixture projects under
// tests/fixtures/doctor (a .luau file per script, named by its Studio path,
// ".server" for a Script, ".client" for a LocalScript, none for a
// ModuleScript; graph.json in the bridge's file format; gui.json the GUI
// snapshot's roots), and small inputs built in a test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "doctor/doctor.hpp"
#include "util.hpp"

namespace zelvador::doctor {

// Readable failures.
inline void PrintTo(const Evidence& e, std::ostream* os) {
  *os << "{" << e.resource << " | " << e.detail << " | " << (e.line ? std::to_string(*e.line) : "-") << "}";
}

}  // namespace zelvador::doctor

namespace zelvador::doctor::test {

namespace fs = std::filesystem;

inline const fs::path kFixtures =
    fs::path(ZV_CORE_TESTS_DIR) / "fixtures" / "doctor";

inline std::string read_text(const fs::path& p) {
  auto text = util::read_file(p);
  if (!text) throw std::runtime_error("cannot read " + p.string());
  return *text;
}

// The scripts of a fixture folder, by file name.
inline std::vector<ScanScript> fixture_scripts(const std::string& name) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kFixtures / name))
    if (e.path().extension() == ".luau") files.push_back(e.path());
  std::ranges::sort(files);
  std::vector<ScanScript> out;
  for (const auto& f : files) {
    std::string stem = f.stem().string();
    std::string cls = "ModuleScript";
    if (stem.ends_with(".server")) cls = "Script", stem.resize(stem.size() - 7);
    else if (stem.ends_with(".client")) cls = "LocalScript", stem.resize(stem.size() - 7);
    out.push_back(ScanScript{stem, cls, read_text(f)});
  }
  return out;
}

template <class T>
T fixture_json(const std::string& name, const std::string& file) {
  auto v = codec::read_json<T>(read_text(kFixtures / name / file));
  if (!v) throw std::runtime_error(file + ": " + v.error().message);
  return std::move(*v);
}

// A full scan of the fixture folder: its scripts, and its graph and GUI when it has them.
inline DoctorScanInput fixture_input(const std::string& name, TargetPlatform target = TargetPlatform::Pc) {
  DoctorScanInput in;
  in.project_id = "p1";
  in.mode = ScanMode::Full;
  in.target = target;
  in.scripts = fixture_scripts(name);
  if (fs::exists(kFixtures / name / "graph.json")) in.graph = fixture_json<bridge::ProjectGraph>(name, "graph.json");
  if (fs::exists(kFixtures / name / "gui.json")) in.gui = fixture_json<std::vector<bridge::GuiNode>>(name, "gui.json");
  return in;
}

inline DoctorScanInput scripts_input(std::vector<ScanScript> scripts, TargetPlatform target = TargetPlatform::Pc) {
  DoctorScanInput in;
  in.project_id = "p1";
  in.mode = ScanMode::Full;
  in.target = target;
  in.scripts = std::move(scripts);
  return in;
}

// Copies, so that a check may read them after the scan's output is gone.
inline std::vector<std::shared_ptr<const DoctorFinding>> of_rule(const ScanOutput& out, std::string_view rule_id) {
  std::vector<std::shared_ptr<const DoctorFinding>> found;
  for (const auto& f : out.findings)
    if (f.rule_id == rule_id) found.push_back(std::make_shared<const DoctorFinding>(f));
  return found;
}

inline std::vector<std::string> rule_ids(const ScanOutput& out) {
  std::vector<std::string> ids;
  for (const auto& f : out.findings) ids.emplace_back(f.rule_id);
  return ids;
}

inline Evidence ev(std::string resource, std::string detail, std::optional<std::uint64_t> line = std::nullopt) {
  return Evidence{std::move(resource), std::move(detail), line};
}

}  // namespace zelvador::doctor::test
