// Reading a namu wiki article: its og:title, its plain text and its overview section.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kvl::knowledge {

std::optional<std::string> meta_og_title(std::string_view page);
std::string html_text(std::string_view page);
std::string decode_html_entities(std::string_view text);
std::optional<std::string> overview_paragraphs(std::string_view plain);

}  // namespace kvl::knowledge
