// The retraining road end to end, with real outside learners: crops of a person and random
// windows of photographs without people go through sondrel and trevane to liblinear and libsvm;
// the learners' weights become binary model files; pelmora's false positives on a photograph
// without people go back through sondrel --dumphard for a second round; the retrained models,
// run by pelmora, score held-out crops of the person above 0 and the photograph mostly below,
// in agreement with the learners' own predictions.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovra/imageio.h"
#include "ovra/rescale.h"
#include "svm_model_writer.h"
#include "testutil.h"

namespace {

using testutil::RunResult;

// The people photograph (two players; the left one stands whole in the picture) and two
// photographs without people.
const std::string kPeople = testutil::sourcePath("bench/data/basketball1_640x480.png");
const std::string kCoffee = testutil::dataPath("coffee_300x200.png");
const std::string kCat = testutil::dataPath("chelsea_226x150.png");

// The left player: centre of his box and its height in photograph pixels.
const double kPersonX = 100, kPersonY = 279, kPersonHeight = 400;

// Full path of a program on the PATH, or an empty text.
std::string onPath(const std::string& program) {
    const RunResult r = testutil::run("/bin/sh", {"-c", "command -v " + program});
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
}

// Runs a built program, or an outside learner found on the PATH, and expects exit status 0.
RunResult ok(const std::string& program, const std::vector<std::string>& args) {
    const bool ours = program == "pelmora" || program == "sondrel" || program == "trevane";
    const RunResult r =
        testutil::run(ours ? testutil::programPath(program) : onPath(program), args);
    EXPECT_EQ(r.status, 0) << program << " failed:\n" << r.out << r.err;
    return r;
}

// Writes a 64 x 128 training crop: the photograph shrunk by `scale`, cut around (cx, cy) of
// the photograph, mirrored when asked; rows and columns outside the photograph repeat its edge.
void cutWindow(const ovra::ColorImage& photo, double cx, double cy, double scale, bool mirror,
               const std::string& file) {
    const int w = 64, h = 128;
    const blitz::TinyVector<int, 2> level(static_cast<int>(std::ceil(photo.extent(0) / scale)),
                                          static_cast<int>(std::ceil(photo.extent(1) / scale)));
    const ovra::ColorImage small = ovra::rescale(photo, level, ovra::FilterType::Bilinear);
    const int x0 = static_cast<int>(std::lround(cx / scale - w / 2.0));
    const int y0 = static_cast<int>(std::lround(cy / scale - h / 2.0));
    ovra::IntColorImage out(w, h);
    for (int u = 0; u < w; ++u)
        for (int v = 0; v < h; ++v) {
            const int x = std::clamp(x0 + (mirror ? w - 1 - u : u), 0, level[0] - 1);
            const int y = std::clamp(y0 + v, 0, level[1] - 1);
            for (int c = 0; c < 3; ++c)
                out(u, v)[c] = static_cast<int>(std::lround(small(x, y)[c]));
        }
    ovra::ImageIO::write(file, out);
}

// A linear model in pelmora's convention: score = w.x - b.
struct LinearModel {
    std::vector<double> w;
    double b = 0;
    double score(const std::vector<float>& x) const {
        double s = 0;
        for (size_t i = 0; i < x.size() && i < w.size(); ++i) s += double(x[i]) * w[i];
        return s - b;
    }
};

// liblinear's model text: a header ("label 1 -1", "nr_feature n", "bias B"), then "w" and one
// weight per line, the bias feature's weight last when B >= 0. Its decision value w.x + wB * B
// favours the first label.
LinearModel readLiblinear(const std::string& file) {
    std::ifstream in(file);
    std::string key;
    int first = 1, n = 0;
    double bias = -1;
    while (in >> key && key != "w") {
        if (key == "label") in >> first;
        if (key == "nr_feature") in >> n;
        if (key == "bias") in >> bias;
        std::getline(in, key);
    }
    LinearModel m;
    m.w.resize(n);
    for (double& v : m.w) in >> v;
    double biasWeight = 0;
    if (bias >= 0) in >> biasWeight;
    EXPECT_TRUE(in) << "short liblinear model " << file;
    const double sign = first == 1 ? 1 : -1;
    for (double& v : m.w) v *= sign;
    m.b = -sign * biasWeight * bias;
    return m;
}

// libsvm's model text (linear kernel): a header ("rho r", "label 1 -1"), then "SV" and one
// support vector per line, "coefficient index:value ...". Its decision value
// sum(coefficient * sv.x) - rho favours the first label.
LinearModel readLibsvm(const std::string& file, int features) {
    std::ifstream in(file);
    std::string line;
    int first = 1;
    double rho = 0;
    while (std::getline(in, line) && line != "SV") {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "rho") words >> rho;
        if (key == "label") words >> first;
    }
    LinearModel m;
    m.w.assign(features, 0.0);
    while (std::getline(in, line)) {
        std::istringstream words(line);
        double coef = 0;
        words >> coef;
        for (std::string pair; words >> pair;) {
            const size_t colon = pair.find(':');
            const int index = std::stoi(pair.substr(0, colon));
            if (index >= 1 && index <= features)
                m.w[index - 1] += coef * std::stod(pair.substr(colon + 1));
        }
    }
    const double sign = first == 1 ? 1 : -1;
    for (double& v : m.w) v *= sign;
    m.b = sign * rho;
    return m;
}

// The records of an SVM-light text file as trevane writes it (every index present).
std::vector<std::vector<float>> readSvmLight(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::vector<float>> rows;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string label;
        words >> label;
        std::vector<float> row;
        for (std::string pair; words >> pair;)
            row.push_back(std::stof(pair.substr(pair.find(':') + 1)));
        rows.push_back(row);
    }
    return rows;
}

// Labels (one per line) predicted by liblinear-predict or svm-predict.
std::vector<int> readLabels(const std::string& file) {
    std::ifstream in(file);
    std::vector<int> labels;
    for (int v; in >> v;) labels.push_back(v);
    return labels;
}

// The scores of a hard-example list, in list order (image, a tab, x y w h scale score).
std::vector<double> listedScores(const std::string& file) {
    std::ifstream in(file);
    std::vector<double> scores;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name;
        double x, y, w, h, scale, score;
        if (words >> name >> x >> y >> w >> h >> scale >> score) scores.push_back(score);
    }
    return scores;
}

double fractionAbove0(const std::vector<double>& scores) {
    return scores.empty() ? 1.0
                          : double(std::count_if(scores.begin(), scores.end(),
                                                 [](double s) { return s > 0; })) /
                                scores.size();
}

class TrainingRoad : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* learner : {"liblinear-train", "liblinear-predict", "svm-train"})
            ASSERT_FALSE(onPath(learner).empty())
                << learner << " is missing: scripts/install-deps.sh installs Debian's "
                << "liblinear-tools and libsvm-tools";
    }
    std::string file(const std::string& name) const { return dir.file(name); }

    // Writes the model file of a learner's linear model.
    std::string writeModel(const LinearModel& m, const std::string& name) {
        testutil::writeLinearModelFile(file(name), m.w, m.b);
        return file(name);
    }
    // Every window of pelmora's pyramid over `photo` with its score, in scan order (no fusion).
    std::vector<double> allScores(const std::string& model, const std::string& photo,
                                  const std::string& list, const std::string& stride = "8,8") {
        ok("pelmora", {"--no_nonmax", "1", "--stride", stride, "--falsetxt", list, "--label", "N",
                       "--svmthreshold", "-1e30", model, photo, file("det.txt")});
        return listedScores(list);
    }

    testutil::TempDir dir;
};

TEST_F(TrainingRoad, LearnersWeightsBecomeAModelThatPelmoraRunsAndRetrains) {
    // 1. Positives: the person fills about 100 of the window's 128 rows, centred, with a few
    // pixels of jitter, at three scales, and mirrored. Held-out crops are cut between them.
    ovra::ColorImage people;
    ovra::ImageIO::read(kPeople, people);
    std::string trainList, heldList;
    const double base = kPersonHeight / 100;
    int n = 0;
    for (double s : {0.95, 1.0, 1.05})
        for (auto d : {std::pair<int, int>{0, 0}, {8, 0}, {-8, 0}, {0, 8}, {0, -8}})
            for (bool mirror : {false, true}) {
                const std::string crop = file("pos" + std::to_string(n++) + ".png");
                cutWindow(people, kPersonX + d.first, kPersonY + d.second, base * s, mirror, crop);
                trainList += crop + "\n";
            }
    for (double s : {0.975, 1.025})
        for (int d : {-4, 4})
            for (bool mirror : {false, true}) {
                const std::string crop = file("held" + std::to_string(n++) + ".png");
                cutWindow(people, kPersonX + d, kPersonY + d, base * s, mirror, crop);
                heldList += crop + "\n";
            }
    testutil::writeFile(file("train.list"), trainList);
    testutil::writeFile(file("held.list"), heldList);
    // The part of the people photograph between the players (door, wall, floor): a photograph
    // without people for hard negatives and for the final scan.
    const std::string wall = file("wall.png");
    {
        ovra::IntColorImage part(240, 480);
        for (int x = 0; x < 240; ++x)
            for (int y = 0; y < 480; ++y)
                for (int c = 0; c < 3; ++c)
                    part(x, y)[c] = static_cast<int>(std::lround(people(185 + x, y)[c]));
        ovra::ImageIO::write(wall, part);
    }

    // 2. Descriptors: the centred window of each crop; 30 random windows of each photograph
    // without people. SVM-light text for the learners.
    ok("sondrel", {file("train.list"), file("pos.desc")});
    ok("sondrel", {"--samples", "30", kCoffee, file("coffee.desc")});
    ok("sondrel", {"--samples", "30", kCat, file("cat.desc")});
    ok("trevane", {"-f", "SVMLight", "-p", file("pos.desc"), "-n", file("coffee.desc"), "-n",
                   file("cat.desc"), file("round1.txt")});
    ok("liblinear-train", {"-B", "1", "-q", file("round1.txt"), file("round1.liblinear")});
    const std::string model1 = writeModel(readLiblinear(file("round1.liblinear")), "round1.model");

    // 3. Hard negatives: the 40 windows of the wall photograph that the first model scores
    // highest, listed by pelmora above the 40th score, extracted again and added to the
    // negatives.
    const std::vector<double> before = allScores(model1, wall, file("all1.txt"));
    ASSERT_GT(before.size(), 1000u);
    std::vector<double> sorted = before;
    std::sort(sorted.begin(), sorted.end());
    const double hardScore = sorted[sorted.size() - 40];
    const std::string threshold = std::to_string(hardScore - 1e-6);
    ok("pelmora", {"--no_nonmax", "1", "--falsetxt", file("hard.txt"), "--label", "N",
                   "--svmthreshold", threshold, model1, wall, file("det1.txt")});
    EXPECT_EQ(listedScores(file("hard.txt")).size(), 40u);
    ok("sondrel", {"--dumphard", "1", "--samples", "0", "--hardscore", threshold, file("hard.txt"),
                   file("hard.desc")});
    ok("trevane", {"-f", "SVMLight", "-p", file("pos.desc"), "-n", file("coffee.desc"), "-n",
                   file("cat.desc"), "-n", file("hard.desc"), file("round2.txt")});
    EXPECT_GT(readSvmLight(file("round2.txt")).size(), readSvmLight(file("round1.txt")).size())
        << "the first model found no hard negative";
    ok("liblinear-train", {"-B", "1", "-q", file("round2.txt"), file("round2.liblinear")});
    ok("svm-train", {"-t", "0", "-q", file("round2.txt"), file("round2.libsvm")});
    const LinearModel linear = readLiblinear(file("round2.liblinear"));
    const LinearModel libsvm = readLibsvm(file("round2.libsvm"), int(linear.w.size()));
    ASSERT_EQ(linear.w.size(), 3780u);

    // 4. The retrained models run by pelmora: held-out crops above 0 (the centred window of
    // each), the wall photograph's windows mostly below, its hard windows lower than before.
    ok("sondrel", {file("held.list"), file("held.desc")});
    ok("trevane", {"-f", "SVMLight", "-p", file("held.desc"), file("held.txt")});
    const std::vector<std::vector<float>> held = readSvmLight(file("held.txt"));
    ASSERT_EQ(held.size(), 8u);
    for (const auto& learner : {std::make_pair(std::string("liblinear"), linear),
                                std::make_pair(std::string("libsvm"), libsvm)}) {
        SCOPED_TRACE(learner.first);
        const LinearModel& m = learner.second;
        const std::string model = writeModel(m, learner.first + ".model");
        ok("pelmora", {"--nopyramid", "1", "--falsetxt", file("held_scores.txt"), "--label", "N",
                       "--svmthreshold", "-1e30", model, file("held.list"), file("det.txt")});
        const std::vector<double> scores = listedScores(file("held_scores.txt"));
        ASSERT_EQ(scores.size(), held.size());
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_GT(scores[i], 0) << "held-out crop " << i;
            // pelmora's score is the learner's decision value on the same descriptor.
            EXPECT_NEAR(scores[i], m.score(held[i]), 1e-6 * (1 + std::fabs(scores[i]))) << i;
        }
        const std::vector<double> after = allScores(model, wall, file(learner.first + "_all.txt"));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_LT(fractionAbove0(after), 0.05);
        double hardBefore = 0, hardAfter = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] >= hardScore) {
                hardBefore += before[i];
                hardAfter += after[i];
            }
        EXPECT_LT(hardAfter, hardBefore);
    }

    // The learners' own predictions on the held-out crops and on the windows of the wall
    // photograph (sondrel's pyramid holds pelmora's windows in pelmora's order; every second
    // one across, to keep the files small) agree with pelmora's scores.
    const std::vector<double> walls =
        allScores(writeModel(linear, "eval.model"), wall, file("eval_all.txt"), "16,16");
    ok("sondrel", {"--pyramid", "1", "--stride", "16,16", wall, file("wall_all.desc")});
    ok("trevane",
       {"-f", "SVMLight", "-p", file("held.desc"), "-n", file("wall_all.desc"), file("eval.txt")});
    ok("liblinear-predict", {file("eval.txt"), file("round2.liblinear"), file("eval.pred")});
    const std::vector<int> predicted = readLabels(file("eval.pred"));
    const std::vector<std::vector<float>> eval = readSvmLight(file("eval.txt"));
    ASSERT_EQ(predicted.size(), held.size() + walls.size());
    ASSERT_EQ(eval.size(), predicted.size());
    int disagreements = 0;
    for (size_t i = 0; i < predicted.size(); ++i) {
        const double s = linear.score(eval[i]);
        if (predicted[i] != (s > 0 ? 1 : -1)) ++disagreements;
        if (i >= held.size()) {
            EXPECT_NEAR(s, walls[i - held.size()], 1e-6 * (1 + std::fabs(s))) << "window " << i;
        }
    }
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
