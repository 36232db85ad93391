// Draws the report's plots with the plotly.js above, and keeps every plot over
// time on the same time range: zooming or panning one moves the others, a
// double click shows the whole capture in all of them, and a link to a moment
// shows it in all of them. When everything is drawn, <html data-ready="true">.
"use strict";
(function () {
  var page;
  try {
    page = JSON.parse(document.getElementById("tamsel-figures").textContent);
  } catch (error) {
    document.documentElement.dataset.ready = "failed";
    throw error;
  }
  var config = {
    displaylogo: false,
    responsive: true,
    showLink: false,
    showSendToCloud: false,
    showEditInChartStudio: false,
    plotlyServerURL: "",
  };
  var timePlots = [];
  var drawing = page.plots.map(function (plot) {
    var element = document.getElementById(plot.id);
    if (page.template !== null) plot.figure.layout.template = page.template;
    if (plot.overTime) timePlots.push(element);
    return Plotly.newPlot(element, plot.figure.data, plot.figure.layout, config);
  });

  // The x range an event of plotly_relayout sets: [from, to], null for
  // "show it all", undefined when it leaves the x axis alone.
  function rangeOf(update) {
    var from, to;
    for (var key in update) {
      var match = /^xaxis\d*\.(range\[0\]|range\[1\]|range|autorange)$/.exec(key);
      if (match === null) continue;
      if (match[1] === "autorange") return null;
      if (match[1] === "range") return update[key].slice(0, 2);
      if (match[1] === "range[0]") from = update[key];
      else to = update[key];
    }
    return from !== undefined && to !== undefined ? [from, to] : undefined;
  }

  function xAxesOf(element) {
    return Object.keys(element.layout).filter(function (key) {
      return /^xaxis\d*$/.test(key);
    });
  }

  var syncing = false;
  function showEverywhere(range, except) {
    syncing = true;
    var moves = timePlots.filter(function (element) {
      return element !== except;
    }).map(function (element) {
      var update = {};
      xAxesOf(element).forEach(function (axis) {
        update[axis + ".range"] = range.slice();
        update[axis + ".autorange"] = false;
      });
      return Plotly.relayout(element, update);
    });
    return Promise.all(moves).then(function () {
      syncing = false;
    }, function (error) {
      syncing = false;
      throw error;
    });
  }

  Promise.all(drawing).then(function () {
    timePlots.forEach(function (element) {
      element.on("plotly_relayout", function (update) {
        if (syncing) return;
        var range = rangeOf(update);
        if (range === undefined) return;
        // "Show it all" means the whole capture, the same in every plot.
        if (range === null) showEverywhere(page.timeRange, null);
        else showEverywhere(range, element);
      });
    });
    document.querySelectorAll("a[data-from]").forEach(function (link) {
      link.addEventListener("click", function () {
        showEverywhere([Number(link.dataset.from), Number(link.dataset.to)], null);
      });
    });
    document.documentElement.dataset.ready = "true";
  }, function (error) {
    document.documentElement.dataset.ready = "failed";
    throw error;
  });
})();
