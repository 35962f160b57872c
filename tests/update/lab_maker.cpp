// Makes the lab of the lab program at build time: a certificate authority and a certificate for
// 127.0.0.1, two signing keys (the current one and the one being retired), and the program's
// update constants from src/update/built_in.cpp.in. Existing files are kept, so that rebuilding
// does not change the keys under a built program.
//   update_lab_maker <folder> <template> <feed address>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pki.hpp"

namespace lab = zabrel::update::lab;
namespace fs = std::filesystem;

static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

static void replace(std::string& text, const std::string& word, const std::string& value) {
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
        text.replace(at, word.size(), value);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: update_lab_maker <folder> <template> <feed address>\n";
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    if (!fs::exists(folder / "ca-key.pem")) {
        lab::Authority authority("Zabrel lab roots");
        authority.save(folder / "roots.pem", folder / "ca-key.pem");
        const auto issued = authority.issue("127.0.0.1");
        lab::write(folder / "server-cert.pem", issued.cert_pem);
        lab::write(folder / "server-key.pem", issued.key_pem);
        lab::SigningKey().save(folder / "signing-key.pem");
        lab::SigningKey().save(folder / "old-signing-key.pem");
    }
    const std::string keys = lab::SigningKey(folder / "signing-key.pem").public_base64() + "," +
                             lab::SigningKey(folder / "old-signing-key.pem").public_base64();
    std::string text = read(argv[2]);
    const auto literal = [](const std::string& value) { return "\"" + value + "\""; };
    replace(text, "@UPDATE_FEED@", literal(argv[3]));
    replace(text, "@PUBLIC_KEYS@", literal(keys));
    replace(text, "@MANUAL_URL@", literal("https://zabrel.example/manual/"));
    replace(text, "@SUPPORT_MAIL@", literal("support@zabrel.example"));
    replace(text, "@UPDATE_ROOTS@", literal((fs::absolute(folder) / "roots.pem").string()));
    const fs::path out = folder / "lab_built_in.cpp";
    if (read(out) != text) lab::write(out, text);
    return 0;
}
