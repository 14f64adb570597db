#include "help.h"

#include <algorithm>

#include "cli.h"

namespace vorn {

namespace {

constexpr size_t kWidth = 80;

const char kUsage[] =
    "usage: vorn run PROCEDURE IMAGE -o OUTPUT [OPTION ...] [--NAME VALUE ...]\n"
    "       vorn run PROCEDURE IMAGE ... --out-dir DIR [--format FORMAT] [-j N] [OPTION ...]\n"
    "       vorn run PROCEDURE - -o - [--format FORMAT] [OPTION ...] < in > out\n"
    "       vorn help [PROCEDURE]\n"
    "       vorn query [PLUG-IN ...]\n"
    "\n"
    "  run         filter IMAGE into OUTPUT with PROCEDURE, or each IMAGE into DIR\n"
    "  help        what PROCEDURE does and the --NAME VALUE arguments it takes\n"
    "  query       every procedure of the plug-ins found (or of PLUG-IN), with its arguments\n"
    "\n"
    "options of vorn run:\n"
    "  --NAME VALUE          an argument of the procedure, as registered (vorn help PROCEDURE)\n"
    "  --interactive         open the plug-in's dialog (needs a display)\n"
    "  --last-values         run with the values stored by the last run\n"
    "  -o OUTPUT             the output file; its extension decides the format; - is\n"
    "                        standard output (PNG unless --format says otherwise)\n"
    "  -                     as IMAGE: read the image from standard input\n"
    "  --out-dir DIR         filter every IMAGE into DIR under its own name\n"
    "  --format FORMAT       png, jpg, tif, ...: the format for --out-dir and for -o -\n"
    "  -j N                  in a batch, run N plug-in processes at once (default: one per\n"
    "                        core)\n"
    "  --select X,Y,W,H      filter only this rectangle\n"
    "  --data-dir DIR        where stored values are kept\n"
    "  --plug-in PATH        use this plug-in only\n"
    "  --quiet               no progress and no output names\n"
    "  --timings             phase times and peak memory on standard error\n"
    "  --timeout SECONDS     end a plug-in that runs longer (exit 3)\n"
    "  --max-pixels N        refuse an image whose header claims more pixels (exit 2)\n"
    "  --gtkrc CSS, --gamma G, --install-cmap, --color-cube R,G,B,GREY\n"
    "                        display settings for plug-in dialogs\n"
    "\n"
    "Plug-ins are looked for in --plug-in PATH, else $VORN_PLUG_IN_PATH, then the\n"
    "install directory (or the build's, for a vorn in its build tree).\n"
    "Exit status: 0 done; 1 the procedure returned an error, or in a batch some images\n"
    "failed; 2 bad usage or an unreadable or unwritable file; 3 the plug-in failed;\n"
    "130 interrupted.\n";

// Words of text wrapped to kWidth columns, every line starting with indent, or with
// hanging after the first line of a paragraph when that is given.
std::string wrap(const std::string &text, const std::string &indent,
                 const std::string *hanging = nullptr) {
  std::string out, line;
  bool first = true;
  auto flush = [&] {
    out += (first || !hanging ? indent : *hanging) + line + "\n";
    line.clear();
    first = false;
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string paragraph = text.substr(start, end - start);
    size_t k = 0;
    while (k < paragraph.size()) {
      size_t space = paragraph.find(' ', k);
      if (space == std::string::npos) space = paragraph.size();
      std::string word = paragraph.substr(k, space - k);
      k = space + 1;
      if (word.empty()) continue;
      size_t used = (first || !hanging ? indent : *hanging).size() + line.size();
      if (!line.empty() && used + 1 + word.size() > kWidth) flush();
      line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty() || paragraph.empty()) flush();
    first = true;
    start = end + 1;
  }
  return out;
}

const char *type_words(int32_t type) {
  switch (type) {
    case ARG_INT32:
      return "a whole number";
    case ARG_FLOAT:
      return "a decimal number";
    default:
      return "";
  }
}

}  // namespace

std::string printable(const std::string &text, bool keep_lines) {
  std::string out = text;
  for (char &c : out) {
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (control && !(keep_lines && c == '\n')) c = c == '\t' ? ' ' : '?';
  }
  return out;
}

void print_usage(std::FILE *out) {
  std::fputs(kUsage, out);
}

void print_overview(const std::vector<Procedure> &procedures) {
  print_usage(stdout);
  std::printf("\n");
  if (procedures.empty()) {
    std::printf("No procedures were found: no plug-in is installed where vorn looks.\n");
    return;
  }
  size_t width = 0;
  for (const Procedure &p : procedures) width = std::max(width, p.name.size());
  std::printf("Procedures installed (vorn help PROCEDURE for one of them):\n");
  for (const Procedure &p : procedures) {
    std::string head = "  " + printable(p.name) + std::string(width - p.name.size() + 2, ' ');
    std::string text = wrap(printable(p.blurb), std::string(head.size(), ' '));
    std::printf("%s%s", head.c_str(), text.substr(head.size()).c_str());
  }
}

void print_procedure_help(const Procedure &p) {
  std::printf("%s: %s\n", printable(p.name).c_str(), printable(p.blurb).c_str());
  if (!p.help.empty()) std::printf("\n%s", wrap(printable(p.help, true), "  ").c_str());
  std::printf("\n");
  auto field = [](const char *name, const std::string &value) {
    if (!value.empty()) std::printf("  %-13s%s\n", name, printable(value).c_str());
  };
  field("menu", p.menu_path);
  field("image types", p.image_types);
  field("plug-in", p.plug_in);
  field("author", p.author);
  std::string copyright = p.copyright;
  if (!p.date.empty()) copyright += (copyright.empty() ? "" : ", ") + p.date;
  field("copyright", copyright);

  std::string call = "vorn run " + p.name + " IMAGE -o OUTPUT";
  std::string values;
  for (size_t k = 0; k < p.args.size(); ++k) {
    if (!host_supplied(p, k)) {
      values += " --" + p.args[k].name + " " + type_name(p.args[k].type);
    }
  }
  const std::string hanging(6, ' ');
  std::printf("\nusage:\n");
  for (const std::string &line :
       {call + values, "vorn run " + p.name + " IMAGE -o OUTPUT --last-values",
        "vorn run " + p.name + " IMAGE -o OUTPUT --interactive",
        "vorn run " + p.name + " IMAGE ... --out-dir DIR" + values}) {
    std::printf("%s", wrap(printable(line), "  ", &hanging).c_str());
  }

  auto table = [](const char *title, const std::vector<ParamDef> &defs, const Procedure *proc) {
    size_t width = 0, type_width = 0;
    std::vector<std::string> names;
    for (size_t k = 0; k < defs.size(); ++k) {
      bool from_vorn = proc && host_supplied(*proc, k);
      names.push_back(printable(proc && !from_vorn ? "--" + defs[k].name : defs[k].name));
      width = std::max(width, names.back().size());
      type_width = std::max(type_width, std::string(type_name(defs[k].type)).size());
    }
    std::printf("\n%s:\n", title);
    for (size_t k = 0; k < defs.size(); ++k) {
      std::string head =
          "  " + names[k] + std::string(width - names[k].size() + 2, ' ') +
          type_name(defs[k].type) +
          std::string(type_width - std::string(type_name(defs[k].type)).size() + 2, ' ');
      std::string text = printable(defs[k].description);
      if (proc && host_supplied(*proc, k)) {
        text += " (vorn passes it)";
      } else if (*type_words(defs[k].type)) {
        text += std::string(text.empty() ? "" : "; ") + type_words(defs[k].type);
      }
      std::string lines = wrap(text, std::string(head.size(), ' '));
      std::printf("%s%s", head.c_str(), lines.substr(head.size()).c_str());
    }
  };
  table("arguments", p.args, &p);
  if (!p.returns.empty()) table("returns", p.returns, nullptr);
  std::printf(
      "\nA non-interactive run needs every --NAME; with --last-values or --interactive they\n"
      "may be left out.\n");
}

}  // namespace vorn
