#pragma once
// Inline pieces: runs split text at arbitrary points, so pieces of one look are glued back
// together and written as one line of inline markup; pictures are image pieces.
#include <string>
#include <string_view>
#include <vector>

namespace zabrel::docx {

struct Piece {
    std::string text;
    bool bold = false, italic = false, mono = false;
    std::string href;
    std::string image;  // address of a saved image: an image piece
    std::string alt;
};

bool same_style(const Piece& a, const Piece& b);
std::vector<Piece> merge(const std::vector<Piece>& pieces);
std::string escape_brackets(std::string_view text);
std::string wrap(std::string_view text, std::string_view mark);
// Every run of white space (no-break spaces too) one space, trimmed: always one line.
std::string collapse(std::string_view text);
std::string to_inline(const std::vector<Piece>& pieces);
bool only_images(const std::vector<Piece>& pieces);
std::string plain_of(const std::vector<Piece>& pieces);
// The text of a code paragraph as it stands: line breaks and tabs kept, nothing folded.
std::string code_of(const std::vector<Piece>& pieces);
// The target of a field instruction HYPERLINK "…" when it leaves the document (:// or mailto:).
std::string instr_href(std::string_view instruction);
// The text mark left where an image did not come over.
std::string image_mark(std::string_view name);


}  // namespace zabrel::docx
