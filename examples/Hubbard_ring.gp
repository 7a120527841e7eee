# gnuplot examples/Hubbard_ring.gp   (after: build/korvan examples/Hubbard_ring.lua)
set terminal pngcairo size 800,600
set output "Hubbard_ring.png"
set xlabel "omega (t)"
set ylabel "A(k, omega), offset by k"
set title "6-site Hubbard ring, U = 4t, half filling"
plot "Hubbard_ring.dat" using 1:2 with lines title "k = 0", \
     "" using 1:($3 + 1) with lines title "k = pi/3", \
     "" using 1:($4 + 2) with lines title "k = 2pi/3", \
     "" using 1:($5 + 3) with lines title "k = pi"
