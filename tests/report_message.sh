# The report's message for $1 names, as report_message.h has it for the
# suites; sourced by the shell checks.
report_message() {
  printf '\n---\n%s PCX files that the batch wanted to create did already exist. Their names are in convbatch.log. Press '"'"'D'"'"' to display this log now, all other keys exit.\n' "$1"
}
