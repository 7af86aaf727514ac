# Draws bench/multipath's picture: the rate of each path per 100 ms over a
# silent failure of the opening path, without and with a backup path, as SVG.
# bench/multipath --picture FILE runs it with these set:
#   silent, backup                 data files, "SECONDS MB/S_PATH0 MB/S_PATH1"
#   silent_failed, backup_failed   the failure's moment in those seconds
#   rate, out                      each path's rate (tc's word) and the SVG to write
set terminal svg size 900,640 dynamic font "sans,12"
set output out
set multiplot layout 2,1
set xlabel "seconds"
set ylabel "MB/s sent on the path"
set yrange [0:*]
set key outside right top
set grid ytics

set title sprintf("Two paths of %s each, both in use; the opening path stops delivering (links up)", rate)
set arrow 1 from silent_failed, graph 0 to silent_failed, graph 1 nohead dashtype 2 linecolor "red"
set label 1 "failure" at silent_failed, graph 0.93 offset 0.5,0 textcolor "red"
plot silent using 1:2 with steps linewidth 2 title "opening path", \
     silent using 1:3 with steps linewidth 2 title "second path"

set title sprintf("The second path a backup (signal backup on the receiving host); the opening path then stops delivering")
set arrow 1 from backup_failed, graph 0 to backup_failed, graph 1 nohead dashtype 2 linecolor "red"
set label 1 "failure" at backup_failed, graph 0.93 offset 0.5,0 textcolor "red"
plot backup using 1:2 with steps linewidth 2 title "opening path", \
     backup using 1:3 with steps linewidth 2 title "backup path"
unset multiplot
