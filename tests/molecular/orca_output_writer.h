// Small ORCA-like text outputs written from arrays, for the reader tests: coordinates, basis
// sets, "Basis Dimension", the overlap matrix and the molecular orbitals, in column blocks of any
// width.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orca_test {

// The position goes unconverted into the table headed A.U., so it is in atomic units.
struct Atom {
  std::string element;
  double x = 0, y = 0, z = 0;
};
struct Shell {
  char letter = 'S';
  std::vector<std::pair<double, double>> primitives;  // exponent, contraction coefficient
};
// One entry serves all atoms of its element. Shell order matters, since the reader numbers shells
// by letter: S, S, P become 1s, 2s and 1p.
struct Basis {
  std::string element;
  std::vector<Shell> shells;
};

// The number of labels sets N. Text() indexes S, C, energies and occupations up to N without
// checking, so a test that adds labels must enlarge them too. The defaults give a complete output,
// and a test spoils one by changing single fields.
struct Output {
  std::vector<Atom> atoms;
  std::vector<Basis> basis;
  std::vector<std::string> labels;            // "0Fe  1dx2y2": atom number, element, blanks, shell
  std::vector<std::vector<double>> S;         // N x N in the file's order
  std::vector<std::vector<double>> C;         // row k: orbital k on the basis functions
  std::vector<double> energies;               // hartree
  std::vector<double> occupations;
  // Both widths must be positive, as they are the step of the block loops: zero would never end.
  int overlapWidth = 6;
  int orbitalWidth = 6;
  int orbitalPrints = 1;
  bool withDimension = true, withOverlap = true, withOrbitals = true;
  std::string dimensionText;                  // replaces the number when set
  std::string extraOrbitalLine;               // appended after the first orbital line when set
  size_t orbitalLinesKept = static_cast<size_t>(-1);  // lines of the orbital block written

  // The width leaves room for a separating blank: with 10 digits, 0.3 takes 12 of 16 characters.
  // From -1000 downwards the blank is gone and columns would run together. The decimal sign
  // follows the C locale, so files must be written before a test switches to a comma.
  static std::string Fixed(double x, int digits = 10) {
    char b[64];
    std::snprintf(b, sizeof b, "%*.*f", digits + 6, digits, x);
    return b;
  }

  std::string Text() const {
    const size_t N = labels.size();
    std::string t = "                                 * O   R   C   A *\n\n";
    if (withDimension)
      t += " Basis Dimension        Dim             ....   " + (dimensionText.empty() ? std::to_string(N) : dimensionText) + "\n";
    t += "\n----------------------------\nCARTESIAN COORDINATES (A.U.)\n----------------------------\n";
    t += "  NO LB      ZA    FRAG     MASS         X           Y           Z\n";
    for (size_t a = 0; a < atoms.size(); ++a)
      t += "   " + std::to_string(a) + " " + atoms[a].element + "   26.0000    0    55.850" + Fixed(atoms[a].x) +
           Fixed(atoms[a].y) + Fixed(atoms[a].z) + "\n";
    t += "\n----------------------------\nINTERNAL COORDINATES (ANGSTROEM)\n----------------------------\n\n";
    for (const Basis& b : basis) {
      t += "  # Basis set for element : " + b.element + " \n  NewGTO " + b.element + " \n";
      for (const Shell& s : b.shells) {
        t += std::string("  ") + s.letter + "   " + std::to_string(s.primitives.size()) + "\n";
        for (size_t p = 0; p < s.primitives.size(); ++p)
          t += "  " + std::to_string(p + 1) + Fixed(s.primitives[p].first, 12) + Fixed(s.primitives[p].second, 12) + "\n";
      }
      t += "   end;\n\n";
    }
    if (withOverlap) {
      t += "------------------\nOVERLAP MATRIX\n------------------\n";
      // With N = 8 and width 3 the blocks hold columns 0-2, 3-5 and 6-7; every block repeats all N
      // rows.
      for (size_t c0 = 0; c0 < N; c0 += static_cast<size_t>(overlapWidth)) {
        std::string header = "          ";
        for (size_t c = c0; c < N && c < c0 + static_cast<size_t>(overlapWidth); ++c) header += "   " + std::to_string(c) + "      ";
        t += header + "\n";
        for (size_t r = 0; r < N; ++r) {
          char b[32];
          std::snprintf(b, sizeof b, "%6zu ", r);
          std::string line = b;
          for (size_t c = c0; c < N && c < c0 + static_cast<size_t>(overlapWidth); ++c) line += Fixed(S[r][c]);
          t += line + "\n";
        }
      }
      t += "\n";
    }
    if (withOrbitals)
      for (int print = 0; print < orbitalPrints; ++print) {
        std::string block = "------------------\nMOLECULAR ORBITALS\n------------------\n";
        for (size_t c0 = 0; c0 < N; c0 += static_cast<size_t>(orbitalWidth)) {
          const size_t c1 = std::min(N, c0 + static_cast<size_t>(orbitalWidth));
          std::string header = "                 ", e = "                 ", o = "                 ",
                      d = "                 ";
          for (size_t c = c0; c < c1; ++c) {
            header += "   " + std::to_string(c) + "      ";
            e += Fixed(energies[c]);
            o += Fixed(occupations[c]);
            d += "  --------  ";
          }
          block += header + "\n" + e + "\n" + o + "\n" + d + "\n";
          for (size_t j = 0; j < N; ++j) {
            std::string line = "  " + labels[j];
            // Pads the label to 16 characters, or by one blank if it is longer, so that it never
            // touches the first coefficient.
            line.resize(std::max<size_t>(line.size() + 1, 16), ' ');
            // The indices are swapped against the file's layout: C keeps an orbital as a row,
            // while the output prints it as a column.
            for (size_t c = c0; c < c1; ++c) line += Fixed(C[c][j]);
            block += line + "\n";
            // The extra line appears once in every column block, not just once in the file.
            if (j == 0 && !extraOrbitalLine.empty()) block += extraOrbitalLine + "\n";
          }
          block += "\n";
        }
        // Headings count as lines too: 9 keeps three title lines, four header lines and the first
        // two coefficient rows. If the block has fewer lines than asked for, it stays whole.
        if (orbitalLinesKept != static_cast<size_t>(-1)) {
          size_t p = 0;
          for (size_t k = 0; k < orbitalLinesKept && p != std::string::npos; ++k) p = block.find('\n', p + 1);
          if (p != std::string::npos) block.resize(p + 1);
        }
        t += block;
      }
    // A cut output also lacks the closing line, like that of a run that stopped early.
    if (orbitalLinesKept == static_cast<size_t>(-1)) t += "\n                             ****ORCA TERMINATED NORMALLY****\n";
    return t;
  }

  // Writes the text into a new file of the temporary directory and returns its path.
  std::string Write(const std::string& name) const { return WriteText(name, Text()); }
  static std::string WriteText(const std::string& name, const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir != nullptr && *dir ? dir : "/tmp") + "/korvan_orca_" +
                             std::to_string(static_cast<long>(getpid())) + "_" + name + ".out";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // path is returned. Reusing a name within one process overwrites the earlier file; the process
    // number keeps parallel test runs apart.
    std::ofstream(path) << text;
    return path;
  }
};

}  // namespace orca_test
