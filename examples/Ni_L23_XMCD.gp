# gnuplot examples/Ni_L23_XMCD.gp   (after: build/korvan examples/Ni_L23_XMCD.lua, in the same directory)
# Columns of Ni_L23_XMCD.dat: energy, mu_+, mu_-, mu_z, isotropic XAS, XMCD = mu_+ - mu_-.
set terminal pngcairo size 800,800
set output "Ni_L23_XMCD.png"
set multiplot layout 2,1
set xlabel "energy above the ground state (eV)"
set ylabel "absorption (arb. units)"
set title "Ni2+ L2,3 XAS in Oh with an exchange field along z"
plot "Ni_L23_XMCD.dat" using 1:2 with lines title "q = +1", \
     "" using 1:3 with lines title "q = -1", \
     "" using 1:4 with lines title "linear z"
set ylabel "XMCD (arb. units)"
set title "XMCD = mu(q = +1) - mu(q = -1)"
plot "Ni_L23_XMCD.dat" using 1:6 with lines title "XMCD", 0 with lines notitle linetype 0
unset multiplot
