# Shared by the measurements of `velto --inline` to the preview card painted
# with its words (tests/wayland, kde and gnome's measure_inline.sh; sourced
# after the folder's program_session.sh, with the program signed in). The
# caller finds where the card's first line lands (probe_dark_words, or a way
# of its own), then calls measure_rounds. It defines escape (the key that
# hides the panel) and card_shown (true while that spot shows the card's
# words), or a time_to_card of its own.

now_ms() { date +%s%3N; }
panel_ended() { (( $(idle_count) > ended )); }
hide_panel() { ended=$(idle_count); escape; wait_for 10 panel_ended; }

# With the line typed in the field: the first `velto --inline` shows where the
# card's first line of words lands (from the panel's anchor in the log), and
# `darkest X Y` (the caller's: the darkest value of a small strip there)
# tells the words from the window behind them once the panel is gone. Sets
# px, py and threshold, halfway between; exits 1 when they cannot be told apart.
probe_dark_words() {
  local card background
  "$program" --inline
  wait_for 15 more_than state_count 0 || { echo "no preview in the first round" >&2; exit 1; }
  read -r px py <<<"$(anchor_xy | awk '{ printf "%d %d\n", $1 + 20, $2 + 12 }')"
  sleep 1
  card=$(darkest "$px" "$py")
  hide_panel
  sleep 0.5
  background=$(darkest "$px" "$py")
  echo "probe at ($px, $py): darkest $background without the card, $card with its words"
  (( background - card > 60 )) || { echo "the card cannot be told from the window behind it" >&2; exit 1; }
  threshold=$(( (background + card) / 2 ))
}

# Milliseconds from `velto --inline` to card_shown; nothing after 5 s.
time_to_card() {
  local start asked seen=""
  start=$(now_ms)
  "$program" --inline &
  asked=$!
  while (( $(now_ms) - start < 5000 )); do
    if card_shown; then seen=$(( $(now_ms) - start )); break; fi
  done
  wait "$asked"
  echo "$seen"
}

# measure_rounds ROUNDS: each round's time, then their median; exits 1 when a
# round shows no card.
measure_rounds() {
  local rounds="$1" round before seen times=()
  for ((round = 1; round <= rounds; round++)); do
    sleep 1
    before=$(state_count)
    seen=$(time_to_card)
    [ -n "$seen" ] || { echo "round $round: no card within 5 s" >&2; exit 1; }
    echo "round $round: card with words painted after $seen ms"
    times+=("$seen")
    wait_for 15 more_than state_count "$before"
    sleep 0.5
    hide_panel
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "velto --inline -> card with words painted, median of %d: %d ms (min %d, max %d)\n", NR, m, v[1], v[NR] }'
}
