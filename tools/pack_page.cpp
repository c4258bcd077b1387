// Packs the window's page into the receiver: reads each file of web/,
// Brotli-compresses it, and writes a C++ source with the compressed bytes,
// the plain sizes and the content-security-policy hash of the page script.
//
//   pack_page <output.cpp> <web folder> <file>...
//
// Each <file> is a path inside the web folder; it is served as "/" + that
// path. Exactly one of them must be the script (".js").

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// "'sha256-<standard base64>'" of the bytes.
std::string script_hash(const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The content type a file is served with, by its name's ending.
std::string content_type(const std::string& name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  throw std::runtime_error("no content type for " + name);
}

std::string byte_list(const std::string& bytes) {
  std::string out;
  char cell[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%u,", static_cast<unsigned char>(bytes[i]));
    out += cell;
    if (i % 24 == 23) out += "\n    ";
  }
  return out;
}

// C++ string literal of a served path: the paths are plain ASCII names.
std::string cpp_literal(const std::string& text) {
  for (char c : text) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') throw std::runtime_error("unexpected character in " + text);
  }
  return "\"" + text + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: pack_page <output.cpp> <web folder> <file>...\n";
    return 2;
  }
  try {
    std::filesystem::path output = argv[1];
    std::filesystem::path root = argv[2];
    std::ostringstream data, entries;
    std::string hash;
    for (int i = 3; i < argc; ++i) {
      std::string name = argv[i];
      std::string plain = read_file(root / name);
      std::string packed = brotli(plain);
      std::string served = "/" + name;
      if (served.ends_with(".js")) {
        if (!hash.empty()) throw std::runtime_error("more than one script");
        hash = script_hash(plain);
      }
      data << "constexpr unsigned char file" << i << "[] = {\n    " << byte_list(packed) << "\n};\n";
      entries << "      {" << cpp_literal(served) << ", " << cpp_literal(content_type(name)) << ", {file" << i << ", sizeof file" << i << "}, " << plain.size()
              << "},\n";
    }
    if (hash.empty()) throw std::runtime_error("no script among the files");

    std::ostringstream source;
    source << "// Generated at build time from the files of web/. Do not edit.\n"
           << "#include \"page/page_assets.h\"\n\n"
           << "namespace tidewell::page {\nnamespace {\n\n"
           << data.str() << "\n}  // namespace\n\n"
           << "const PageAssets& page_assets() {\n"
           << "  static const PageAssets assets{\n"
           << "    {\n" << entries.str() << "    },\n"
           << "    {" << cpp_literal(hash) << "},\n"
           << "    {{\"/index.html\", {}}},\n"
           << "  };\n  return assets;\n}\n\n}  // namespace tidewell::page\n";

    std::filesystem::path temporary = output;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << source.str();
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    std::filesystem::rename(temporary, output);
  } catch (const std::exception& e) {
    std::cerr << "pack_page: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
