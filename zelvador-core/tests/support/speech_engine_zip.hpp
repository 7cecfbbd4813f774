// A speech engine archive as the release downloads serve one: the stand-in
// whisper-cli two folders deep (release/whisper/whisper-cli), beside a README.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "util.hpp"

namespace zelvador::test {

inline const std::filesystem::path kStandInWhisper =
    std::filesystem::path(ZV_TEST_SUPPORT_DIR) / "fake_tools" / "whisper-cli";

// Made by python3's zipfile in `work`; the archive's bytes.
inline std::string speech_engine_zip(const std::filesystem::path& work) {
  const auto zip = work / "engine.zip";
  std::ofstream(work / "make_zip.py") << "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                                         "z.write(sys.argv[2],'release/whisper/whisper-cli')\n"
                                         "z.writestr('release/README','x')\nz.close()\n";
  const std::string command =
      "python3 " + (work / "make_zip.py").string() + " " + zip.string() + " " + kStandInWhisper.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the zip");
  return *util::read_file(zip);
}

}  // namespace zelvador::test
