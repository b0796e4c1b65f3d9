// Peak memory of a child process, for machines without /usr/bin/time.
#pragma once

// Runs argv[0] with argv, feeding `input` on its standard input and
// discarding its standard output; prints "peak_rss_kib=N exit=S" and
// returns 0, or prints why it could not and returns 2.
int ReportPeakRss(const char* input, char** argv);
