// A small command for the upload benchmark: sends one file as the upload worker does and exits
// with status 0 on a 200 answer. The file's SHA-256 is given, as the worker has it from its
// duplicate check before the upload, so that only the upload is measured.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "uploader/file_digest.h"
#include "uploader/upload_request.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: upload_command FILE SHA256 URL\n");
    return 2;
  }
  const auto client = vandrel::HttpClient::build(std::chrono::seconds(300));
  if (!client) return 1;
  const std::filesystem::path path = argv[1];
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return 1;
  std::error_code error;
  const vandrel::FileDigest content{argv[2], std::filesystem::file_size(path, error)};
  if (error) return 1;
  const auto result =
      vandrel::send_upload(**client, argv[3], "authorization", "Bearer bench-key", "files",
                           path.filename().string(), vandrel::mime_for_path(path), file, content);
  std::fclose(file);
  const auto* response = std::get_if<vandrel::HttpResponse>(&result);
  return response != nullptr && response->status == 200 ? 0 : 1;
}
