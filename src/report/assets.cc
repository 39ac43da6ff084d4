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
#grid.fit{overflow:visible}
.gr{display:flex;align-items:center;height:14px;margin-bottom:1px}
.gl{flex:none;width:170px;padding-right:8px;font-size:11.5px;line-height:14px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.gs>summary{display:flex;list-style:none;cursor:pointer}
.gs>summary::-webkit-details-marker{display:none}
.gs>summary:hover{background:#f1f3f5}
.gs>summary>.gl::before{content:"\25B8\00A0";color:#777}
.gs[open]>summary>.gl::before{content:"\25BE\00A0"}
.yc,.yl,.gm .c{flex:none;display:block;height:12px;margin-right:1px;position:relative}
.gh{height:18px;align-items:flex-end}
.yl{height:auto;font:11px/14px sans-serif;color:#444;text-align:center;white-space:nowrap}
.yv .gh{height:36px}
.yv .yl{writing-mode:vertical-rl;transform:rotate(180deg);text-align:left}
.fit .gh{position:sticky;top:0;background:#fff;z-index:1}
.gm{margin:2px 0 6px}
.gm .gr{height:13px}
.gm .gl{color:#555;font-size:11px;text-align:right}
.q{position:relative}
.q-key{background:#fff;border-bottom:3px solid #1d2329}
.q::after{content:"";position:absolute;left:0;right:0;bottom:0;height:3px;background:#1d2329}
.p::before{content:"";position:absolute;right:0;top:0;width:5px;height:5px;background:#a3123a;border-left:1px solid #fff;border-bottom:1px solid #fff}
.p-key{position:relative}
.p-key::before{content:"";position:absolute;right:0;top:0;width:5px;height:5px;background:#a3123a}
.k-full{background:#2e7d43}
.k-high{background:#7fbf6a}
.k-medium{background:#c5dc7a}
.k-low{background:#e8c547}
.k-poor{background:#e07b24}
.k-nothing{background:#a3123a}
.k-absent{background:#e4e4e4}
.qr{position:relative}
.qr-key{background:#fff;border-bottom:3px solid #9aa3ab}
.qr::after{content:"";position:absolute;left:0;right:0;bottom:0;height:3px;background:#9aa3ab}
svg.chart{display:block;width:100%;max-width:1000px;height:auto;font-family:sans-serif}
#chart-wind{max-width:640px}
.tv{display:none}
.tv.on{display:inline}
.views{margin:0 0 6px;font-size:13px}
details.decade>summary{cursor:pointer;font-size:13px;margin:6px 0 2px}
td.an{color:#555}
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
  for (int px = kMinYearPx; px <= kMaxYearPx; ++px) {
    const std::string w = ".w" + std::to_string(px), cell = std::to_string(px - 1) + "px";
    css += w + " .yc," + w + " .yl," + w + " .gm .c{width:" + cell + "}\n";
    if (px < kVerticalYearPx) css += ".yv" + w + " .yl{line-height:" + cell + "}\n";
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
  var years = Math.floor((m0 + months - 1) / 12) + 1;
  var names = ["Jan", "Feb", "Mar", "Apr", "May", "Jun",
               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

  function monthText(i) {
    var t = m0 + i, m = t % 12 + 1;
    return (y0 + Math.floor(t / 12)) + "-" + (m < 10 ? "0" : "") + m;
  }
  function count(n, one, many) {
    return n + " " + (n === 1 ? one : many);
  }
  function station(s) {
    return s.id + (s.name ? " " + s.name : "");
  }
  function tooltip(s, i, o, note) {
    var lines = [station(s) + ", " + monthText(i), o[1]];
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
  // y: [class, main values present in tenths of a percent, months loaded, cancelled or failed
  // months, quality flags]
  function yearTip(s, k, y) {
    var lines = [station(s) + ", " + (y0 + k)];
    if (y[2] === 0) {
      lines.push("no month loaded");
    } else {
      lines.push(Math.floor(y[1] / 10) + "." + (y[1] % 10) + " % of the main values present");
      lines.push(count(y[2], "month loaded", "months loaded"));
      if (y[3] > 0) lines.push(count(y[3], "month cancelled or failed", "months cancelled or failed"));
      if (y[4] > 0) lines.push(count(y[4], "quality flag", "quality flags"));
    }
    lines.push("click to show the months");
    return lines.join("\n");
  }

  var frag = document.createDocumentFragment();
  var head = document.createElement("div");
  head.className = "gr gh";
  var corner = document.createElement("span");
  corner.className = "gl";
  corner.textContent = "station";
  head.appendChild(corner);
  for (var k = 0; k < years; k++) {
    var mark = document.createElement("span");
    mark.className = "yl";
    mark.textContent = String(y0 + k);
    head.appendChild(mark);
  }
  frag.appendChild(head);

  // A small archive shows every station's months at once.
  var open = years <= OPENYEARS && data.stations.length <= OPENSTATIONS;
  data.stations.forEach(function (s) {
    var box = document.createElement("details");
    box.className = "gs";
    box.open = open;
    box.setAttribute("data-station", s.id);
    var row = document.createElement("summary");
    row.className = "gr";
    var label = document.createElement("a");
    label.className = "gl";
    label.href = s.page;
    label.textContent = station(s);
    label.title = label.textContent;
    row.appendChild(label);
    s.years.forEach(function (y, k) {
      var c = document.createElement("span");
      c.className = "yc k-" + y[0] + (y[3] > 0 ? " p" : "") + (y[4] > 0 ? " q" : "");
      c.setAttribute("data-year", String(y0 + k));
      c.setAttribute("data-class", y[0]);
      c.title = yearTip(s, k, y);
      row.appendChild(c);
    });
    box.appendChild(row);

    // The months: a line per calendar month, a cell per year under the year's cell.
    var notes = {};
    s.notes.forEach(function (n) { notes[n[0]] = n; });
    var table = document.createElement("div");
    table.className = "gm";
    for (var m = 0; m < 12; m++) {
      var line = document.createElement("div");
      line.className = "gr";
      var name = document.createElement("span");
      name.className = "gl";
      name.textContent = names[m];
      line.appendChild(name);
      for (var k = 0; k < years; k++) {
        var i = k * 12 + m - m0;
        if (i < 0 || i >= months) {
          var gap = document.createElement("i");
          gap.className = "c";
          line.appendChild(gap);
          continue;
        }
        var o = data.outcomes[s.cells.charAt(i)], note = notes[i], month = monthText(i);
        var a = document.createElement("a");
        a.className = "c o-" + o[0] +
            (note && note[6] > 0 ? " q" : note && note[4] > 0 ? " qr" : "");
        a.setAttribute("data-station", s.id);
        a.setAttribute("data-month", month);
        a.setAttribute("data-outcome", o[0]);
        a.href = s.page + "#m" + month;
        a.title = tooltip(s, i, o, note);
        line.appendChild(a);
      }
      table.appendChild(line);
    }
    box.appendChild(table);
    frag.appendChild(box);
  });
  grid.appendChild(frag);

  // Pixels per year: the whole period in the window when it fits (the year labels upright when
  // a cell is too narrow for them lying), else the narrowest cells, scrolled in the grid.
  function fit() {
    var px = Math.floor((grid.clientWidth - LABELPX) / Math.max(1, years));
    var fits = px >= MINPX;
    px = Math.max(MINPX, Math.min(MAXPX, px));
    grid.className = "w" + px + (px < VERTPX ? " yv" : "") + (fits ? " fit" : "");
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
      const std::string text = std::to_string(value);
      for (size_t at = js.find(key); at != std::string::npos; at = js.find(key, at + text.size()))
        js.replace(at, key.size(), text);
    };
    put("LABELPX", kGridLabelPx);
    put("MINPX", kMinYearPx);
    put("MAXPX", kMaxYearPx);
    put("VERTPX", kVerticalYearPx);
    put("OPENYEARS", kOpenGridYears);
    put("OPENSTATIONS", kOpenGridStations);
    return js;
  }();
  return script;
}

const std::string_view kStationScript = R"JS(
(function () {
  "use strict";
  // The temperature chart's views: a choice of the year (or the monthly means) to show.
  var chart = document.getElementById("chart-temperature");
  var views = chart ? chart.querySelectorAll(".tv") : [];
  function show(k) {
    for (var i = 0; i < views.length; i++) {
      views[i].setAttribute("class", i === k ? "tv on" : "tv");
    }
    measure();
  }
  if (views.length > 1) {
    var box = document.createElement("p");
    box.className = "views";
    var label = document.createElement("label");
    label.textContent = "Show ";
    var select = document.createElement("select");
    select.id = "temperature-view";
    for (var i = 0; i < views.length; i++) {
      var option = document.createElement("option");
      option.value = String(i);
      option.textContent = views[i].getAttribute("data-label");
      if (views[i].getAttribute("class") === "tv on") option.setAttribute("selected", "");
      select.appendChild(option);
    }
    select.addEventListener("change", function () { show(Number(select.value)); });
    label.appendChild(select);
    box.appendChild(label);
    chart.parentNode.insertBefore(box, chart);
  }
  // The rendered size of each chart's data marks: those shown.
  function measure() {
    var charts = document.querySelectorAll("svg.chart");
    for (var i = 0; i < charts.length; i++) {
      var marks = charts[i].querySelectorAll(".series, .rose"), w = 0, h = 0;
      for (var j = 0; j < marks.length && w === 0; j++) {
        var r = marks[j].getBoundingClientRect();
        w = r.width;
        h = r.height;
      }
      charts[i].setAttribute("data-drawn", Math.round(w) + "x" + Math.round(h));
    }
    document.body.setAttribute("data-charts", String(charts.length));
  }
  measure();
  // A month of the folded summary opens its decade when it is the page's target.
  function reveal() {
    var id = decodeURIComponent(location.hash.slice(1));
    var target = id ? document.getElementById(id) : null;
    var opened = false;
    for (var e = target; e; e = e.parentElement) {
      if (e.tagName === "DETAILS" && !e.open) {
        e.open = true;
        opened = true;
      }
    }
    if (opened) target.scrollIntoView();
  }
  reveal();
  window.addEventListener("hashchange", reveal);
})();
)JS";

}  // namespace convrt::report
