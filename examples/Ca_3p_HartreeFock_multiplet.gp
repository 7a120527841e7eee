# gnuplot examples/Ca_3p_HartreeFock_multiplet.gp   (after: build/korvan examples/Ca_3p_HartreeFock_multiplet.lua)
set terminal pngcairo size 1200,500
set output "Ca_3p_HartreeFock_multiplet.png"
set multiplot layout 1,2
set xlabel "r (bohr)"
set ylabel "P(r) = r R(r)"
set title "Ca Hartree-Fock radial functions"
plot "Ca_3p_radial.dat" using 1:2 with lines title "2p", "" using 1:3 with lines title "3p"
set xlabel "level"
set ylabel "energy above 3P (eV)"
set title "3p^4 terms: 3P, 1D at 6F2/25, 1S at 15F2/25"
plot "Ca_3p4_levels.dat" using 1:2 with points pointtype 7 title "levels"
unset multiplot
