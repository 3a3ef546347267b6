#include "file_format.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

const std::string INDEX_FILE_SUFFIX = ".tni";
const std::string DATA_FILE_SUFFIX = ".tnd";

namespace {

bool endsWithFirstOccurrence(const std::string& name, const std::string& suffix) {
  std::string::size_type at = name.find(suffix);
  return at != std::string::npos && at + suffix.size() == name.size();
}

}  // namespace

std::string extract_base_file_name(std::string fileName) {
  if (endsWithFirstOccurrence(fileName, INDEX_FILE_SUFFIX)) {
    return fileName.substr(0, fileName.size() - INDEX_FILE_SUFFIX.size());
  }
  if (endsWithFirstOccurrence(fileName, DATA_FILE_SUFFIX)) {
    return fileName.substr(0, fileName.size() - DATA_FILE_SUFFIX.size());
  }
  return fileName;
}

std::string normalizedPairName(const std::string& fileName) {
  std::string base = extract_base_file_name(fileName);
  if (base.empty()) return base;
  std::string absolute = base;
  if (base[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + base;
  }
  // Fold "." and ".." segments and repeated slashes, so "./m" and "m" compare equal.
  std::string result;
  std::string::size_type pos = 0;
  while (pos <= absolute.size()) {
    std::string::size_type next = absolute.find('/', pos);
    if (next == std::string::npos) next = absolute.size();
    std::string segment = absolute.substr(pos, next - pos);
    if (segment == "..") {
      std::string::size_type cut = result.rfind('/');
      result.erase(cut == std::string::npos ? 0 : cut);
    } else if (!segment.empty() && segment != ".") {
      result += "/" + segment;
    }
    pos = next + 1;
  }
  return result.empty() ? "/" : result;
}
