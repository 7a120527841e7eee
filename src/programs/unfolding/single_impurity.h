// Single-impurity unfolding programs: a super cell of N sites along each periodic direction of
// the chain, square or cubic one-band lattice with the impurity energy on site 0; its bands along
// a fixed path with their phase characters, written as tables ("%s.energy", "%s.character_00%1i")
// and images ("%s_all.bmp" all bands, "%s_BW.bmp" the unfolding weight, "%s_RGB.bmp" its impurity,
// total and host parts as blue, green and red).
#pragma once

// 0; 1 after a message when N < 1, the root is too long for the file names, or a model, the bands
// or a map cannot be made. Files that cannot be opened are reported and skipped.
int TightBindingImpurityUnfolding1Impurity1D(int N, double E_imp, const char* root);
int TightBindingImpurityUnfolding1Impurity2D(int N, double E_imp, const char* root);
int TightBindingImpurityUnfolding1Impurity3D(int N, double E_imp, const char* root);
