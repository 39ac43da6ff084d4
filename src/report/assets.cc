// Style sheet and scripts of the site.
#include "report/assets.h"

#include "report/summary.h"

namespace convrt::report {

namespace {

constexpr std::string_view kBaseStyle = R"CSS(
body{font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"DejaVu Sans",sans-serif;margin:16px 24px;color:#1d2329;background:#fff}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:17px;margin:28px 0 8px}
a{color:#1a5fb4}
nav{margin-bottom:8px;font-size:13px}
p.meta{color:#555;margin:0 0 8px}
p.note{color:#555;font-size:12.5px;max-width:980px}
table{border-collapse:collapse;font-size:12.5px;margin:4px 0}
th,td{border:1px solid #d5d9de;padding:2px 6px;text-align:right;white-space:nowrap}
th{background:#f1f3f5;font-weight:600}
th[colspan]{text-align:center}
td.t,th.t{text-align:left}
td.w{text-align:left;white-space:normal;min-width:16em}
td.path{text-align:left;white-space:normal;word-break:break-all;font-family:ui-monospace,monospace;font-size:12px}
tr:target{background:#fff3bf}
.scroll{overflow-x:auto}
ul.legend{display:flex;flex-wrap:wrap;gap:6px 18px;padding:0;margin:8px 0;list-style:none;font-size:13px}
.sw{display:inline-block;width:12px;height:12px;margin-right:5px;vertical-align:-1px;border:1px solid rgba(0,0,0,.15)}
#grid{overflow-x:auto;padding:4px 0 10px}
.gr{display:flex;align-items:center;height:14px;margin-bottom:1px}
.gl{flex:none;width:170px;padding-right:8px;font-size:11.5px;line-height:14px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.gr>a.c,.yh>i{flex:none;display:block;height:12px;margin-right:1px}
.yh{height:16px}
.yh>i{height:14px;font:11px/14px sans-serif;overflow:visible;white-space:nowrap;color:#444}
.gr>.y{margin-left:3px}
.q{position:relative}
.q-key{background:#fff;border-bottom:4px solid #1d2329}
.q::after{content:"";position:absolute;left:0;right:0;bottom:0;height:4px;background:#1d2329}
.qr{position:relative}
.qr-key{background:#fff;border-bottom:4px solid #9aa3ab}
.qr::after{content:"";position:absolute;left:0;right:0;bottom:0;height:4px;background:#9aa3ab}
svg.chart{display:block;width:100%;max-width:1000px;height:auto;font-family:sans-serif}
#chart-wind{max-width:640px}
.axis line,.axis circle{stroke:#dde1e5;stroke-width:1;fill:none}
.tl{font-size:11px;text-anchor:middle;fill:#444}
.vl{font-size:11px;text-anchor:end;dominant-baseline:middle;fill:#444}
.ul{font-size:11px;text-anchor:end;fill:#444}
.series path{fill:none;stroke-width:1.2;stroke-linejoin:round;stroke-linecap:round}
.tx{stroke:#c0392b}
.tm{stroke:#333}
.tn{stroke:#1f6fb2}
line.tx,line.tm,line.tn{stroke-width:2}
.pr{fill:#2c7fb8}
.pr.part{fill:#a6c8e0}
.w0{fill:#c6dbef}
.w1{fill:#6baed6}
.w2{fill:#2171b5}
.w3{fill:#08306b}
.rose path{stroke:#fff;stroke-width:.5}
.lg{font-size:12px;fill:#222}
.nodata{font-size:14px;text-anchor:middle;fill:#777}
.rl{font-size:10px;fill:#333;paint-order:stroke;stroke:#fff;stroke-width:3px}
.cl{font-size:12px;text-anchor:middle;dominant-baseline:middle;fill:#444;font-weight:600}
)CSS";

std::string build_style() {
  std::string css(kBaseStyle);
  for (const OutcomeStyle& o : kOutcomeStyles) {
    css += ".o-" + std::string(o.key) + "{background:" + std::string(o.colour) + "}\n";
  }
  for (int px = kMinMonthPx; px <= kMaxMonthPx; ++px) {
    const std::string z = ".z" + std::to_string(px);
    css += z + " .gr>a.c," + z + " .yh>i{width:" + std::to_string(px - 1) + "px}\n";
  }
  return css;
}

}  // namespace

const std::string& site_style() {
  static const std::string style = build_style();
  return style;
}

namespace {

constexpr std::string_view kInventoryTemplate = R"JS(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("inventory-data").textContent);
  var grid = document.getElementById("grid");
  var months = data.months, y0 = data.first[0], m0 = data.first[1] - 1;

  function monthText(i) {
    var t = m0 + i, m = t % 12 + 1;
    return (y0 + Math.floor(t / 12)) + "-" + (m < 10 ? "0" : "") + m;
  }
  function count(n, one, many) {
    return n + " " + (n === 1 ? one : many);
  }
  function tooltip(s, i, o, note) {
    var lines = [s.id + (s.name ? " " + s.name : "") + ", " + monthText(i), o[1]];
    if (note) {
      if (note[1] > 0) lines.push(count(note[1], "day missing", "days missing"));
      if (note[2] > 0) lines.push(count(note[2], "main value missing", "main values missing"));
      if (note[3] > 0) lines.push(count(note[3], "diagnostic entry", "diagnostic entries"));
      if (note[4] > 0) {
        lines.push(count(note[4], "quality flag", "quality flags") +
                   (note[6] > 0 ? ", " + note[6] + " open" : ", all reviewed"));
      }
      if (note[5]) lines.push(note[5]);
    } else if (o[0] === "converted") {
      lines.push("every day and main value present");
    }
    return lines.join("\n");
  }

  var frag = document.createDocumentFragment();
  var head = document.createElement("div");
  head.className = "gr yh";
  var corner = document.createElement("span");
  corner.className = "gl";
  corner.textContent = "station";
  head.appendChild(corner);
  var years = [];
  for (var i = 0; i < months; i++) {
    var mark = document.createElement("i");
    if ((m0 + i) % 12 === 0 && i > 0) mark.className = "y";
    if ((m0 + i) % 12 === 0 || i === 0) years.push(mark);
    mark.setAttribute("data-year", String(y0 + Math.floor((m0 + i) / 12)));
    head.appendChild(mark);
  }
  frag.appendChild(head);

  data.stations.forEach(function (s) {
    var row = document.createElement("div");
    row.className = "gr";
    var label = document.createElement("a");
    label.className = "gl";
    label.href = s.page;
    label.textContent = s.id + (s.name ? " " + s.name : "");
    label.title = label.textContent;
    row.appendChild(label);
    var notes = {};
    s.notes.forEach(function (n) { notes[n[0]] = n; });
    for (var i = 0; i < months; i++) {
      var o = data.outcomes[s.cells.charAt(i)], note = notes[i], month = monthText(i);
      var a = document.createElement("a");
      a.className = "c o-" + o[0] + ((m0 + i) % 12 === 0 && i > 0 ? " y" : "") +
          (note && note[6] > 0 ? " q" : note && note[4] > 0 ? " qr" : "");
      a.setAttribute("data-station", s.id);
      a.setAttribute("data-month", month);
      a.setAttribute("data-outcome", o[0]);
      a.href = s.page + "#m" + month;
      a.title = tooltip(s, i, o, note);
      row.appendChild(a);
    }
    frag.appendChild(row);
  });
  grid.appendChild(frag);

  // Pixels per month: the whole period in the window when it fits, else scrolled.
  function fit() {
    var room = grid.clientWidth - 180 - 3 * years.length;
    var px = Math.max(MINPX, Math.min(MAXPX, Math.floor(room / Math.max(1, months))));
    grid.className = "z" + px;
    var every = Math.max(1, Math.ceil(34 / (12 * px)));
    years.forEach(function (mark, k) {
      var year = Number(mark.getAttribute("data-year"));
      var room = k === 0 ? 12 - m0 : 12;
      mark.textContent = year % every === 0 && room * px >= 30 ? String(year) : "";
    });
  }
  fit();
  window.addEventListener("resize", fit);
  document.body.setAttribute("data-grid", "ready");
})();
)JS";

}  // namespace

const std::string& inventory_script() {
  static const std::string script = [] {
    std::string js(kInventoryTemplate);
    const auto put = [&js](std::string_view key, int value) {
      const size_t at = js.find(key);
      if (at != std::string::npos) js.replace(at, key.size(), std::to_string(value));
    };
    put("MINPX", kMinMonthPx);
    put("MAXPX", kMaxMonthPx);
    return js;
  }();
  return script;
}

const std::string_view kStationScript = R"JS(
(function () {
  "use strict";
  var charts = document.querySelectorAll("svg.chart");
  for (var i = 0; i < charts.length; i++) {
    var marks = charts[i].querySelector(".series, .rose");
    var box = marks ? marks.getBoundingClientRect() : { width: 0, height: 0 };
    charts[i].setAttribute("data-drawn", Math.round(box.width) + "x" + Math.round(box.height));
  }
  document.body.setAttribute("data-charts", String(charts.length));
})();
)JS";

}  // namespace convrt::report
